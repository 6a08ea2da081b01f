// What the log says of a request: one line per request whatever a client sends, its text as
// it came wherever that is printable.
#include <gtest/gtest.h>

#include "wire.h"

namespace sandbox {
namespace {

TEST(Printable, ControlsAndBrokenBytesAreSpelledOutAndTheRestStays) {
    const std::pair<std::string, std::string> cases[] = {
        {"login of 0900000001", "login of 0900000001"},
        {"Đăng nhập tiếng Việt ✓ 📸", "Đăng nhập tiếng Việt ✓ 📸"},
        {"/x\nsnip_sandbox: login of 0900000001\n", "/x\\x0asnip_sandbox: login of 0900000001\\x0a"},
        {"a\rb\tc\x1b[31md\x7f", "a\\x0db\\x09c\\x1b[31md\\x7f"},
        {std::string("nul\0after", 9), "nul\\x00after"},
        {"\xc2\x85next line \xe2\x80\xa8 \xe2\x80\xaegnp.exe", "\\u{85}next line \\u{2028} \\u{202E}gnp.exe"},
        {"\xff\xfe broken \xc3", "\\xff\\xfe broken \\xc3"},
        {"\xc0\xaf overlong \xed\xa0\x80 surrogate", "\\xc0\\xaf overlong \\xed\\xa0\\x80 surrogate"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(printable(text), expected) << expected;
}

TEST(LogLine, ARequestIsOneLineWithItsIdentifiersMasked) {
    httplib::Request req;
    httplib::Response res;
    req.method = "GET";
    req.path = "/x\nsnip_sandbox: login of 0900000001";
    res.status = 404;
    EXPECT_EQ(log_line(req, res), "GET /x\\x0asnip_sandbox: login of 0900000001 404");
    req.path = "/dokrav2/result/0123456789abcdef0123456789abcdef/";
    res.status = 200;
    EXPECT_EQ(log_line(req, res), "GET /dokrav2/result/…/ 200");

    // However long the request line and however much of it is spelled out, the line is bounded.
    req.method = std::string(100, '\x01');
    req.path = "/" + std::string(1000, '\n') + "Việt";
    const std::string line = log_line(req, res);
    EXPECT_LE(line.size(), MAX_LOGGED_METHOD + MAX_LOGGED_PATH + 16);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.substr(0, 8), "\\x01\\x01");
}

}  // namespace
}  // namespace sandbox
