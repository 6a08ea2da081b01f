// A large body on a slow line: sending may take as long as it keeps moving, and the time-out
// bounds only the answer that follows. The service reads the body at a pace set per test.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "service/http_session.h"
#include "service_fixture.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr size_t BODY_BYTES = 24u << 20;
const std::string PATH = std::string(TestService::PACED_PREFIX) + "upload";

class SendingLimitTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        file_ = fs::path(::testing::TempDir()) /
                ("sending_limit_" + std::to_string(::getpid()) + ".pdf");
        std::ofstream out(file_, std::ios::binary);
        const std::string block(1u << 20, '%');
        for (size_t i = 0; i < BODY_BYTES / block.size(); ++i)
            out << block;
    }
    void TearDown() override {
        service().reset();  // lets go of a read or a reply still held back
        fs::remove(file_);
    }

    service::HttpRequest upload() {
        service::HttpRequest r;
        r.method = "POST";
        r.url = service().base_url() + PATH;
        r.files = {{"pdf_file", "big.pdf", "image/png", file_.string()}};
        r.timeout = 2s;
        r.sending = service::StallLimit{1s, 1024};
        return r;
    }

    fs::path file_;
};

TEST_F(SendingLimitTest, SlowSendingFailsOnlyWhenItStallsAndTheAnswerHasItsOwnTime) {
    struct Case {
        const char* name;
        ReadPace pace;
        std::chrono::milliseconds answer_delay;
        std::string error;  // empty: the upload succeeds
    };
    const std::vector<Case> cases = {
        // Slow for 4 s; then fast, so that what the line's buffers still hold once the client
        // has handed over the last byte is read at once and the answer's time is the reply's.
        {"slow for twice the answer's time", {BODY_BYTES / 8, BODY_BYTES / 2, SIZE_MAX}, 0ms, ""},
        {"stalled after 2 MiB",
         {0, SIZE_MAX, 2u << 20},
         0ms,
         "sending stalled: under 1024 bytes/s for 1 s ("},
        {"sent, then no answer", {}, 10s, "no answer within 2 s after sending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().pace_reading(c.pace);
        service().reply("POST", PATH,
                        ScriptedReply::json(R"({"status": "success"})").after(c.answer_delay));
        const auto start = std::chrono::steady_clock::now();
        const service::HttpResult result = service::session().perform(upload());
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error;
            EXPECT_EQ(result.response->status, 200);
            const auto got = service().requests_to(PATH);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0].parts.size(), 1u);
            EXPECT_EQ(got[0].parts[0].content.size(), BODY_BYTES);
            // The pace makes sending outlast the time-out that once bounded the whole exchange.
            EXPECT_GT(took, 3s);
        } else {
            EXPECT_FALSE(result.ok());
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        }
        std::cout << "[ measure ] " << c.name << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms "
                  << (result.ok() ? "ok" : result.error) << "\n";
    }
}

}  // namespace
}  // namespace snip::test
