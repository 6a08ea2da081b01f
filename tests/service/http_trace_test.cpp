/*
 * Checks that a curl debug trace written to the log holds no secrets, first at the level of single
 * records and then over a whole login. The table test feeds redact_curl_record one record at a
 * time and compares the log lines it returns. The fixture turns the log on to a file of its own
 * and opens a traced session against the shared test service. Its test logs in with known secret
 * values, flushes the log and searches the file for them.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/debug_log.h"
#include "service/account.h"
#include "service/http_trace.h"
#include "service_fixture.h"
#include "support/recording_boxes.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;

// One record as libcurl's debug callback would deliver it: the curl_infotype, the raw bytes and
// the log lines expected from them. An empty list means the record leaves no trace, as with bodies
// and TLS data.
struct RedactCase {
    int type;
    std::string data;
    std::vector<std::string> lines;
};

TEST(HttpTraceRedaction, SecretsNeverReachTheLog) {
    const std::vector<RedactCase> cases = {
        {CURLINFO_TEXT,
         "Added cookie sessionid=\"s3cr3t\" for domain 127.0.0.1, path /\n",
         {"* Added cookie [redacted]"}},
        {CURLINFO_TEXT,
         "Replaced cookie csrftoken=\"t0k3n\" for domain x\n",
         {"* Replaced cookie [redacted]"}},
        {CURLINFO_TEXT, "  Trying 127.0.0.1:8443...\n", {"*   Trying 127.0.0.1:8443..."}},
        {CURLINFO_HEADER_IN,
         "Set-Cookie: sessionid=s3cr3t; Path=/\r\n",
         {"< Set-Cookie: [redacted]"}},
        {CURLINFO_HEADER_IN,
         "Content-Type: application/json\r\n",
         {"< Content-Type: application/json"}},
        {CURLINFO_HEADER_OUT,
         "POST /users/api/login/ HTTP/1.1\r\nHost: h\r\nCookie: sessionid=s3cr3t\r\n"
         "Authorization: Basic eA==\r\n\r\n",
         {"> POST /users/api/login/ HTTP/1.1", "> Host: h", "> Cookie: [redacted]",
          "> Authorization: [redacted]"}},
        {CURLINFO_DATA_OUT, R"({"username":"u","password":"pw"})", {}},
        {CURLINFO_DATA_IN, R"({"status":"ok"})", {}},
        {CURLINFO_SSL_DATA_OUT, "\x16\x03", {}},
    };
    // An outgoing header block arrives as one record with several lines, so the POST case must
    // give four lines, and the blank line that ends the block gives none.
    for (const auto& c : cases)
        EXPECT_EQ(service::redact_curl_record(c.type, c.data), c.lines) << c.data;
}

// A whole login with the trace on: the log shows the exchange but no cookie value, no body and
// no password.
class HttpTraceLogTest : public ServiceTest {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side from sharing one
        // log.
        log_ = fs::temp_directory_path() / ("snip_trace_" + std::to_string(::getpid()) + ".log");
        fs::remove(log_);
        snip::init_diagnostics(true, log_.string());
        shared_service().reset();
        service::SessionOptions options;
        options.extra_ca_file = shared_service().ca_file();
        options.trace = true;
        service::create_session(shared_service().base_url(), options);
    }
    void TearDown() override {
        snip::init_diagnostics(false);
        fs::remove(log_);
    }
    fs::path log_;
};

TEST_F(HttpTraceLogTest, LoginTraceHoldsNoSecret) {
    service().reply("POST", "/users/api/login/",
                    ScriptedReply::json(R"({"status": "ok", "session_key": "k3y"})")
                        .cookie("sessionid=C00KIEVALUE; Path=/; HttpOnly"));
    // The cookie set by the login's answer goes back with this second request, which is what puts
    // a Cookie line in the trace.
    service().reply("GET", "/users/api/check_session/", ScriptedReply::json(R"({"status": "ok"})"));
    RecordingBoxes boxes;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(service::login("0901234567", "Pa55w0rdSecret", boxes));
    ::testing::internal::GetCapturedStdout();
    // The file is read while logging is still on, so pending lines have to be written out first.
    snip::flush_diagnostics();

    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    // These two finds come before the search for secrets because an empty log would pass that
    // search without proving anything.
    EXPECT_NE(log.find("[DEBUG] > POST /users/api/login/"), std::string::npos) << log;
    EXPECT_NE(log.find("[DEBUG] > Cookie: [redacted]"), std::string::npos) << log;
    for (const char* secret : {"C00KIEVALUE", "Pa55w0rdSecret", "0901234567", "k3y"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked:\n" << log;
}

}  // namespace
}  // namespace snip::test
