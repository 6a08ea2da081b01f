// The Word export request on the wire, and which replies count as a document.
#include <gtest/gtest.h>

#include "service/reply.h"
#include "service/word_export.h"
#include "service_fixture.h"

namespace snip::test {
namespace {

const std::string EXPORT = "/dokrav2/export/";
const std::string DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class WordExportTest : public ServiceTest {};

TEST_F(WordExportTest, SendsTheSessionIdAsTheOneFormField) {
    service().reply("POST", EXPORT, ScriptedReply::json("{}"));
    // The id holds characters with a meaning in a form body. Sent as it is, the & would end the
    // field and start another. A space becomes %20, not +, and é becomes its two UTF-8 bytes,
    // %C3%A9.
    service::request_word_export("a b&c=d/é");
    const auto sent = service().requests_to(EXPORT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body, "session_id=a%20b%26c%3Dd%2F%C3%A9");
}

TEST_F(WordExportTest, OnlyStatus200WithAWordContentTypeIsADocument) {
    const char raw[] = "PK\x03\x04\x00\x00 binary \xff\x00 end";
    // Taking the size from the array keeps the zeros inside; from the pointer alone the string
    // would end after its first 4 bytes.
    const std::string document(raw, sizeof raw - 1);
    struct Case {
        const char* name;
        int status;
        std::string content_type;
        bool ok;
    };
    // Both conditions must hold: the status is exactly 200, so 201 is refused too, and the content
    // type matches with case respected, as the last row shows. The body is the same in each row
    // and plays no part in the decision.
    const std::vector<Case> cases = {
        {"docx", 200, DOCX, true},
        {"any officedocument type", 200, "application/vnd.openxmlformats-officedocument.x", true},
        {"JSON with 200", 200, "application/json", false},
        {"docx type with 201", 201, DOCX, false},
        {"docx type with 500", 500, DOCX, false},
        {"no content type", 200, "", false},
        {"type in other case", 200, "Application/vnd.openxmlformats-officedocument.x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply reply;
        reply.status = c.status;
        reply.body = document;
        reply.content_type = c.content_type;
        service().reply("POST", EXPORT, reply);
        const auto got = service::request_word_export("s");
        EXPECT_EQ(got.ok, c.ok);
        // A refused reply is still an answer: ok says whether it is a document, answered whether a
        // reply came at all.
        EXPECT_TRUE(got.answered);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, document);  // byte for byte, zeros included
    }
}

// Streamed: a document reaches the sink whole and nothing else does; of any other reply only the
// beginning is kept, enough for the failure's text, and the length is the whole body's.
TEST_F(WordExportTest, OnlyADocumentReachesTheSinkAndOnlyTheStartOfAnythingElseIsKept) {
    std::string piece;
    // Cycles through the byte values 0 to 250 and stops at exactly 100003 bytes. That is 398
    // cycles and 105 bytes more, so the pattern breaks where two pieces meet and a shifted or lost
    // block shows.
    for (int i = 0; piece.size() < 100003; ++i)
        piece += static_cast<char>(i % 251);
    struct Case {
        const char* name;
        std::string content_type;
        bool document;
    };
    const std::vector<Case> cases = {
        {"document", DOCX, true},
        {"JSON error", "application/json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply reply;
        reply.body = piece;
        reply.repeat = 30;
        reply.content_type = c.content_type;
        service().reply("POST", EXPORT, reply);
        std::string streamed;
        // An empty string from the sink means go on; other text ends the export, as the last part
        // of this test shows.
        const auto got = service::request_word_export("s", [&](std::string_view bytes) {
            streamed.append(bytes);
            return std::string();
        });
        EXPECT_TRUE(got.answered);
        EXPECT_EQ(got.ok, c.document);
        EXPECT_EQ(got.body_bytes, piece.size() * 30);
        if (c.document) {
            // Checked first, so that the loop compares 30 whole pieces, the last starting at
            // 2900087.
            ASSERT_EQ(streamed.size(), piece.size() * 30);
            for (size_t at = 0; at < streamed.size(); at += piece.size())
                ASSERT_EQ(streamed.compare(at, piece.size(), piece), 0) << at;
            EXPECT_TRUE(got.body.empty());
        } else {
            EXPECT_TRUE(streamed.empty());
            // The piece is repeated in the reply, but the excerpt is taken from its first copy.
            EXPECT_EQ(got.body, piece.substr(0, service::EXCERPT_BYTES));
        }
    }

    // A sink that cannot keep the document ends the export as a failure with its reason.
    ScriptedReply document;
    document.body = piece;
    document.content_type = DOCX;
    service().reply("POST", EXPORT, document);
    const auto refused = service::request_word_export(
        "s", [](std::string_view) { return std::string("cannot write: disk full"); });
    // The service did reply with 200 and a Word type, yet the refusal by the sink leaves answered
    // false, as with a lost connection. Only the error text tells the two apart.
    EXPECT_FALSE(refused.answered);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "cannot write: disk full");
}

TEST_F(WordExportTest, NoReplyIsAFailureWithADescription) {
    ScriptedReply dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    service().reply("POST", EXPORT, dropped);
    const auto got = service::request_word_export("s");
    EXPECT_FALSE(got.ok);
    EXPECT_FALSE(got.answered);
    // The wording is left open; a caller can only count on there being some text to show.
    EXPECT_FALSE(got.error.empty());
}

}  // namespace
}  // namespace snip::test
