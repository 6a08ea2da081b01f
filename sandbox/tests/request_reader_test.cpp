// The request reader: requests as clients frame them, read whole or byte by byte, and every bound
// and malformation refused with its status.
#include "request_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace sandbox::test {
namespace {

// Body bound in bytes for each route but POST /big/. The cases spell it out as lengths 64 and 65
// and as hexadecimal chunk sizes 40 and 41, so changing it here means changing them too.
constexpr std::size_t BOUND = 64;

// Bounds are small enough for a few hundred bytes to cross, and far enough apart for a case to
// cross one without touching another. The 200-byte filler lines further down stay under 256 each,
// yet together pass 1024.
RequestReader make_reader() {
    RequestBounds bounds;
    bounds.max_line_bytes = 256;
    bounds.max_header_bytes = 1024;
    bounds.max_headers = 8;
    return RequestReader(bounds, [](const std::string& method, const std::string& path) {
        // The whole && test is the condition, as ?: binds more loosely: POST /big/ gets 256 bytes,
        // while GET /big/ and the other routes get 64.
        return method == "POST" && path == "/big/" ? 4 * BOUND : BOUND;
    });
}

// What one reader holds after its input. used is the number of bytes it accepted, so whatever
// follows a finished request can be told from what belongs to it.
struct Read {
    RequestReader::State state;
    int refusal;
    std::string head;
    std::string body;
    std::size_t used;
};

// Fed whole, or one byte at a time: a read must not depend on where the network cut the bytes.
Read read(const std::string& bytes, bool byte_by_byte) {
    RequestReader reader = make_reader();
    std::size_t used = 0;
    if (byte_by_byte) {
        // Stops at the first byte the reader does not take, so used counts accepted bytes just as
        // the single feed() of the other branch does. The two ways of feeding can then be held to
        // the same expectations.
        while (used < bytes.size() && reader.feed(bytes.data() + used, 1) == 1)
            ++used;
    } else {
        used = reader.feed(bytes.data(), bytes.size());
    }
    return {reader.state(), reader.refusal(), reader.head(), reader.body(), used};
}

// The expected head is often not what was sent. Blank lines in front are dropped, line ends become
// CRLF, and Content-Length comes last, even for a chunked body, where it replaces
// Transfer-Encoding. The chunked case sends 5 and hexadecimal A bytes, so its head must say 15.
TEST(RequestReader, WholeRequestsComeOutWithTheirBodyAndItsLength) {
    const struct {
        const char* name;
        std::string bytes;
        std::string head;
        std::string body;
        // Bytes that must stay untaken after the request. In the pipelined case the reader has to
        // stop right after "hello", leaving the 16 bytes of "GET / HTTP/1.1" and its CRLF.
        std::size_t leftover;
    } cases[] = {
        {"GET, nothing after", "GET /a/?q=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         "GET /a/?q=1 HTTP/1.1\r\nHost: x\r\n\r\n", "", 0},
        {"blank lines before, LF line ends", "\r\n\nGET / HTTP/1.0\nHost: x\n\n",
         "GET / HTTP/1.0\r\nHost: x\r\n\r\n", "", 0},
        {"length, and the next request after it",
         "POST /a/ HTTP/1.1\r\nContent-Length: 5\r\nX: y\r\n\r\nhelloGET / HTTP/1.1\r\n",
         "POST /a/ HTTP/1.1\r\nX: y\r\nContent-Length: 5\r\n\r\n", "hello", 16},
        {"length zero", "POST /a/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "POST /a/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", 0},
        {"chunks with extensions and trailers",
         "POST /a/ HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "5;name=v\r\nhello\r\nA\r\n, 0123456\n\r\n0\r\nTrailer: x\r\n\r\n",
         "POST /a/ HTTP/1.1\r\nContent-Length: 15\r\n\r\n", "hello, 0123456\n", 0},
        {"a body just at its route's bound",
         "POST /a/ HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + std::string(BOUND, 'b'),
         "POST /a/ HTTP/1.1\r\nContent-Length: 64\r\n\r\n", std::string(BOUND, 'b'), 0},
        {"Expect is answered by the connection, not passed on",
         "POST /a/ HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
         "POST /a/ HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "ok", 0},
        {"identity encoding",
         "POST /a/ HTTP/1.1\r\nContent-Encoding: identity\r\nContent-Length: 1\r\n\r\nx",
         "POST /a/ HTTP/1.1\r\nContent-Encoding: identity\r\nContent-Length: 1\r\n\r\n", "x", 0},
    };
    for (const auto& c : cases) {
        for (const bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? ", byte by byte" : ", whole"));
            const Read got = read(c.bytes, byte_by_byte);
            EXPECT_EQ(got.state, RequestReader::State::Done) << got.refusal;
            EXPECT_EQ(got.head, c.head);
            EXPECT_EQ(got.body, c.body);
            EXPECT_EQ(c.bytes.size() - got.used, c.leftover);
        }
    }
}

// Many cases end before the blank line that closes the headers, some even before a line end, so a
// reader that waited for more input would not be in Refused yet and would fail them.
TEST(RequestReader, BoundsAndMalformationsAreRefusedAsSoonAsTheyShow) {
    // A complete head, so what a case appends starts at the first chunk size line. Sizes are
    // hexadecimal: 41 is 65, one past the bound, while 40 fills it exactly and the next chunk of 1
    // goes over. The 300 zeros amount to size zero and must still be refused.
    const std::string chunked = "POST /a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        // clang-format off
        {"request line past its bound", "GET /" + std::string(300, 'a'), 414},
        {"header line past its bound", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), 431},
        {"header lines past their total", "GET / HTTP/1.1\r\n" + [&] {
             // Isolates the total: each line is 212 bytes with its CRLF, under the 256 of a line,
             // and eight lines are just the number allowed, but together they make 1696 bytes
             // against 1024.
             std::string lines;
             for (int i = 0; i < 8; ++i)
                 lines += "X-Filler: " + std::string(200, 'f') + "\r\n";
             return lines;
         }(), 431},
        {"more header lines than allowed", "GET / HTTP/1.1\r\n" + [&] {
             // Isolates the count: nine lines of 6 bytes are 54 in total, far below the other
             // bounds, but one more than the eight allowed.
             std::string lines;
             for (int i = 0; i < 9; ++i)
                 lines += "X: 1\r\n";
             return lines;
         }(), 431},
        {"length past the route's bound", "POST /a/ HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 413},
        {"length past any bound", "POST /big/ HTTP/1.1\r\nContent-Length: 99999999999999999\r\n\r\n", 413},
        {"chunk past the bound", chunked + "41\r\n", 413},
        {"chunks past the bound together", chunked + "40\r\n" + std::string(64, 'x') + "\r\n1\r\n", 413},
        {"chunk size of endless digits", chunked + std::string(300, '0'), 400},
        {"chunk size not hexadecimal", chunked + "5g\r\n", 400},
        {"chunk without its line end", chunked + "1\r\nxy", 400},
        {"trailers past their bound", chunked + "0\r\n" + std::string(300, 't'), 431},
        {"no length on a POST", "POST /a/ HTTP/1.1\r\nHost: x\r\n\r\n", 411},
        {"length and chunks both", "POST /a/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"two different lengths", "POST /a/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"length not a number", "POST /a/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"gzip body", "POST /a/ HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 415},
        {"other transfer coding", "POST /a/ HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"other expectation", "POST /a/ HTTP/1.1\r\nExpect: 200-ok\r\n", 417},
        {"folded header line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n", 400},
        {"header without a colon", "GET / HTTP/1.1\r\nNo colon\r\n", 400},
        {"space before the colon", "GET / HTTP/1.1\r\nX : a\r\n", 400},
        {"request line of two words", "GET /\r\n", 400},
        {"control character in the path", "GET /a\x01 HTTP/1.1\r\n", 400},
        {"HTTP/2 request line", "GET / HTTP/2.0\r\n", 505},
        {"no HTTP at all", "GET / FTP/1.0\r\n", 400},
        // clang-format on
    };
    for (const auto& c : cases) {
        for (const bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? ", byte by byte" : ", whole"));
            const Read got = read(c.bytes, byte_by_byte);
            EXPECT_EQ(got.state, RequestReader::State::Refused);
            EXPECT_EQ(got.refusal, c.status);
        }
    }
}

// Sends chunks that each fit by themselves, so the refusal has to come from the running total.
TEST(RequestReader, ABodyPastItsBoundIsRefusedBeforeItIsKept) {
    RequestReader reader = make_reader();
    const std::string head = "POST /big/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The head goes in first and must leave the reader in Body. Otherwise the loop below never
    // runs, and fed stays 0 and fails its check.
    reader.feed(head.data(), head.size());
    // The size line is hexadecimal, so 10 announces the 16 bytes that follow.
    const std::string chunk = "10\r\n" + std::string(16, 'x') + "\r\n";
    std::size_t fed = 0;
    // The cap of 1000 ends the loop if the reader never refuses, turning an endless test into a
    // failed one.
    while (reader.state() == RequestReader::State::Body && fed < 1000) {
        reader.feed(chunk.data(), chunk.size());
        ++fed;
    }
    EXPECT_EQ(reader.state(), RequestReader::State::Refused);
    EXPECT_EQ(reader.refusal(), 413);
    // /big/ allows 256 bytes, which 16 chunks of 16 fill exactly. The 17th is refused, and it is
    // counted because fed grows after each feed().
    EXPECT_EQ(fed, 4 * BOUND / 16 + 1) << "refused at the first chunk past the bound";
    EXPECT_EQ(reader.body_bytes(), 0u) << "nothing of a refused body is kept";
}

}  // namespace
}  // namespace sandbox::test
