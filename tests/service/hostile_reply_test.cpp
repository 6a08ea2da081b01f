// A broken or hostile service: every account call ends in its documented failure with a short
// text, the process alive, whatever the reply holds; replies are bounded in size; redirects stay
// within the origin; every call gives up at its own time-out.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "service/account.h"
#include "service/endpoints.h"
#include "service/http_session.h"
#include "service/session.h"
#include "service_fixture.h"
#include "support/recording_boxes.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
using service::DeviceCheckOutcome;
using service::SessionCheckOutcome;

using namespace paths;

// Anything the user may be shown or the log may hold stays far below a megabyte.
constexpr size_t SHORT_TEXT = 4000;

// Compresses in one call. The buffer starts at the largest size the result can need and is then
// cut to the bytes really written.
std::string gzip(const std::string& data) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    // libdeflate reports a buffer that is too small by returning 0, which would leave an empty
    // string here. Asking for the bound first rules that out.
    std::string out(libdeflate_gzip_compress_bound(compressor, data.size()), '\0');
    out.resize(
        libdeflate_gzip_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// A small gzip body that inflates to `inflated` bytes of a valid-looking JSON object.
ScriptedReply gzip_bomb(size_t inflated) {
    // The wrapping adds 31 bytes, 29 before the filler and 2 after it, so the decoded body is
    // `inflated` + 31 bytes long. With bound + 10 it passes the bound by 41 bytes.
    std::string json = R"({"status": "ok", "message": ")";
    json.append(inflated, 'a');
    json += "\"}";
    ScriptedReply r;
    r.body = gzip(json);
    r.content_type = "application/octet-stream";  // the service must not compress it again
    // The body is already compressed, so this header is what makes the client inflate it.
    r.headers.emplace_back("Content-Encoding", "gzip");
    return r;
}

struct Hostile {
    const char* name;
    // A function, so that a large body is built only when its case runs and the table does not
    // hold all of them at once.
    std::function<ScriptedReply()> reply;
    SessionCheckOutcome check;  // what the session check makes of it
};

// The three outcomes mark how far a reply gets. Failed means that the exchange itself was cut off,
// as with the 64 MiB that the gzip body inflates to against a bound of 16 MiB. Unreadable means
// that the body arrived but was not accepted as JSON. Refused means that it was read as an object
// whose status is not "ok".
std::vector<Hostile> hostile_replies() {
    return {
        {"number out of range", [] { return ScriptedReply::json(R"({"status": 1e400})"); },
         SessionCheckOutcome::Unreadable},
        {"number out of range beside status ok",
         [] { return ScriptedReply::json(R"({"status": "ok", "remaining_total": -1e400})"); },
         SessionCheckOutcome::Unreadable},
        {"300000 nested arrays", [] { return ScriptedReply::json(std::string(300000, '[')); },
         SessionCheckOutcome::Unreadable},
        {"deep nesting inside an object",
         [] {
             // The brackets are balanced, so this is well-formed JSON. It is unreadable because of
             // its depth, 101 levels with the object counted, and not because of a syntax error.
             return ScriptedReply::json(R"({"status": "error", "message": )" +
                                        std::string(100, '[') + std::string(100, ']') + "}");
         },
         SessionCheckOutcome::Unreadable},
        {"wrong types",
         [] {
             // A status of ["ok"] is not the text "ok", so the reply counts as a refusal. The
             // message and the figures have unexpected types too, and reading them must not throw
             // out of the account calls.
             return ScriptedReply::json(
                 R"({"status": ["ok"], "message": {"a": [1, 2]}, "used_total": {}, )"
                 R"("max_total_pages": null, "remaining_total": "9"})");
         },
         SessionCheckOutcome::Refused},
        {"4 MB message",
         [] {
             // At 4 MiB this stays under the 16 MiB bound and is parsed in full, so the text has
             // to be shortened after that.
             return ScriptedReply::json(R"({"status": "error", "message": ")" +
                                        std::string(4 << 20, 'x') + "\"}");
         },
         SessionCheckOutcome::Refused},
        {"4 MB of multi-byte text",
         [] {
             // The character takes three bytes in UTF-8, which makes 3,145,728 bytes in all. A cut
             // at a fixed number of bytes can therefore fall inside a character.
             std::string text;
             for (int i = 0; i < (1 << 20); ++i)
                 text += "ữ";
             return ScriptedReply::json(R"({"status": "error", "message": ")" + text + "\"}");
         },
         SessionCheckOutcome::Refused},
        {"gzip bomb", [] { return gzip_bomb(64u << 20); }, SessionCheckOutcome::Failed},
        {"HTML page",
         [] {
             return ScriptedReply::html(
                 "<html><a href='https://x'>" + std::string(1 << 20, 'h') + "</a></html>", 502);
         },
         SessionCheckOutcome::Unreadable},
        {"invalid UTF-8 in a string",
         [] { return ScriptedReply::json("{\"status\": \"error\", \"message\": \"\xff\xfe\"}"); },
         SessionCheckOutcome::Unreadable},
    };
}

class HostileReplyTest : public ServiceTest {};

// Each reply is played to the five account routes in turn. The checks are on the kind of failure
// and on the length of the text, because the exact wording differs from reply to reply.
TEST_F(HostileReplyTest, EveryAccountCallEndsInItsDocumentedFailureWithAShortText) {
    for (const Hostile& h : hostile_replies()) {
        SCOPED_TRACE(h.name);
        // Starts each case with an empty request record. The check that no session check was
        // requested depends on it.
        SetUp();
        const ScriptedReply reply = h.reply();

        // Login: one error box, nothing more, no session check after a bad login reply.
        service().reply("POST", LOGIN, reply);
        RecordingBoxes boxes;
        EXPECT_FALSE(service::login("u", "p", boxes));
        ASSERT_EQ(boxes.calls().size(), 1u);
        const BoxCall box = boxes.calls()[0];
        EXPECT_EQ(box.kind, "error");
        // Both titles are allowed because the table mixes replies that cannot be read with replies
        // that are read and refuse the login.
        EXPECT_TRUE(box.title == "Login error" || box.title == "Login failed") << box.title;
        EXPECT_LT(box.text.size(), SHORT_TEXT);
        EXPECT_TRUE(service().requests_to(CHECK).empty());

        // The same reply as the session check after a good login.
        SetUp();
        // Now the login itself succeeds and the bad reply meets the session check that login makes
        // next. The title is then "Login error" even for a reply that the check reads as Refused.
        service().reply("POST", LOGIN, ScriptedReply::json(R"({"status": "ok"})"));
        service().reply("GET", CHECK, reply);
        RecordingBoxes check_boxes;
        EXPECT_FALSE(service::login("u", "p", check_boxes));
        ASSERT_EQ(check_boxes.calls().size(), 1u);
        EXPECT_EQ(check_boxes.calls()[0].title, "Login error");
        EXPECT_LT(check_boxes.calls()[0].text.size(), SHORT_TEXT);

        // The route still holds the same reply, so calling the check directly shows the outcome
        // that login turns into a box.
        const auto check = service::check_session();
        EXPECT_EQ(check.outcome, h.check);
        EXPECT_LT(check.text.size(), SHORT_TEXT);

        service().reply("POST", LOGOUT, reply);
        service::logout_request();  // shows nothing; must simply return

        service().reply("GET", DEVICE, reply);
        const auto device = service::post_login_device_check();
        EXPECT_LT(device.text.size(), SHORT_TEXT);
        // The outcome is left open for most replies. The gzip body is the one in the table that
        // breaks off the exchange by its size, so a Failed here has to name the size bound as its
        // reason.
        if (device.outcome == DeviceCheckOutcome::Failed) {
            EXPECT_NE(device.text.find("larger than 16 MiB"), std::string::npos) << device.text;
        }

        service().reply("GET", QUOTA, reply);
        const std::string quota = service::get_quota_info();
        EXPECT_LT(quota.size(), SHORT_TEXT);
        // The quota call has no outcome value, only a line of text, so a failure is recognised by
        // its wording: either this opening followed by a reason, or the fixed sentence. The
        // printed part is cut to 300 bytes to keep a failed check readable.
        EXPECT_TRUE(quota.rfind("Lỗi khi lấy quota: ", 0) == 0 ||
                    quota == "Không lấy được quota người dùng.")
            << quota.substr(0, 300);
    }
}

TEST_F(HostileReplyTest, QuotaWithHugeFiguresStaysAShortLine) {
    // A figure of 1,048,576 digits. It is sent as a JSON string, so it cannot fail as a number out
    // of range and reaches the quota line as text.
    const std::string huge(1 << 20, '9');
    service().reply(
        "GET", QUOTA,
        ScriptedReply::json(R"({"status": "ok", "used_total": ")" + huge +
                            R"(", "max_total_pages": ")" + huge + R"(", "remaining_total": 3})"));
    const std::string quota = service::get_quota_info();
    EXPECT_LT(quota.size(), 1000u);
    EXPECT_EQ(quota.rfind("📊 Quota: 999", 0), 0u);
    // The remaining total comes after both long figures. Finding it shows that the figures are
    // shortened one by one; cutting the whole line at its end would have lost it.
    EXPECT_NE(quota.find("(Còn lại: 3)"), std::string::npos);
}

// ---- bounded replies -------------------------------------------------------------------------

service::HttpRequest get(const std::string& path, size_t max_body = service::MAX_JSON_REPLY_BYTES) {
    service::HttpRequest r;
    r.url = shared_service().base_url() + path;
    // Longer than the small exchanges need, because some replies here are 16 MiB long and a
    // time-out would hide the error being tested.
    r.timeout = 20s;
    r.max_body = max_body;
    return r;
}

// The bound is inclusive and counts decoded bytes: 16,777,216 bytes pass and one more fails. A
// gzip body is small on the wire, so a limit on received bytes alone would let it through.
TEST_F(HostileReplyTest, ReplyBodiesAreBoundedAfterDecoding) {
    const size_t bound = service::MAX_JSON_REPLY_BYTES;
    struct Case {
        const char* name;
        ScriptedReply reply;
        size_t max_body;
        bool ok;
    };
    ScriptedReply at_bound;
    at_bound.body = std::string(bound, 'x');
    ScriptedReply past_bound;
    past_bound.body = std::string(bound + 1, 'x');
    ScriptedReply small_bound;
    // One byte more than the caller's bound of 1000, which shows that max_body is obeyed even far
    // below the default.
    small_bound.body = std::string(1001, 'x');
    const std::vector<Case> cases = {
        {"exactly the bound", at_bound, bound, true},
        {"one byte past the bound", past_bound, bound, false},
        {"gzip that inflates past the bound", gzip_bomb(bound + 10), bound, false},
        {"gzip that inflates below it", gzip_bomb(1u << 20), bound, true},
        {"a caller's own smaller bound", small_bound, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reply("GET", "/big", c.reply);
        const auto result = service::session().perform(get("/big", c.max_body));
        EXPECT_EQ(result.ok(), c.ok) << result.error;
        if (!c.ok) {
            // The message names the bound that was in force, in MiB for the default and in bytes
            // for the caller's 1000. Only the start is compared, so more may follow it.
            const std::string expected =
                "reply larger than " + (c.max_body == bound
                                            ? std::string("16 MiB")
                                            : std::to_string(c.max_body) + " bytes");
            EXPECT_EQ(result.error.rfind(expected, 0), 0u) << result.error;
        }
    }
    // The session goes on serving after an exchange it cut short.
    service().reply("GET", "/small", ScriptedReply::json("{}"));
    EXPECT_TRUE(service::session().perform(get("/small")).ok());
}

TEST_F(HostileReplyTest, EndlessHeadersAreCutShort) {
    ScriptedReply reply = ScriptedReply::json("{}");
    // Adds more than 400,000 bytes of headers while the body is just "{}", so the limit on bodies
    // cannot be what stops this reply.
    for (int i = 0; i < 400; ++i)
        reply.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
    service().reply("GET", "/headers", reply);
    const auto result = service::session().perform(get("/headers"));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error.find("reply headers larger than"), std::string::npos) << result.error;
}

// ---- redirects -------------------------------------------------------------------------------

ScriptedReply redirect(int status, const std::string& location) {
    ScriptedReply r = ScriptedReply::json("{}", status);
    r.headers.emplace_back("Location", location);
    return r;
}

// The origin is scheme, host and port together, compared as written and not by the machine they
// lead to. A login is used because its body holds the password, which must not travel to another
// origin.
TEST_F(HostileReplyTest, RedirectsAreFollowedOnlyWithinTheOrigin) {
    const std::string port = std::to_string(service().port());
    service().reply("POST", "/moved/", ScriptedReply::json(R"({"status": "ok"})"));
    struct Case {
        const char* name;
        std::string location;
        bool followed;
    };
    // Several refused targets carry the service's own port, so a followed redirect could reach the
    // service and show up in its record. The last one takes its scheme from the request and
    // differs only in the host name.
    const std::vector<Case> cases = {
        {"relative path", "/moved/", true},
        {"absolute, same origin", "https://127.0.0.1:" + port + "/moved/", true},
        {"other host name for the same machine", "https://localhost:" + port + "/moved/", false},
        {"other port", "https://127.0.0.1:1/moved/", false},
        {"plain http", "http://127.0.0.1:" + port + "/moved/", false},
        {"scheme-relative to another host", "//localhost:" + port + "/moved/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the record, so that requests to /moved/ are counted for this case alone. The
        // routes have to be scripted again after it.
        service().reset();
        service().reply("POST", LOGIN, redirect(307, c.location));
        service().reply("POST", "/moved/", ScriptedReply::json(R"({"status": "ok"})"));
        RecordingBoxes boxes;
        // Needed by the followed cases: once the redirected login has succeeded, login goes on to
        // the session check.
        service().reply("GET", CHECK, ScriptedReply::json(R"({"status": "ok"})"));
        const bool logged_in = service::login("0901234567", "secret", boxes);
        const auto moved = service().requests_to("/moved/");
        if (c.followed) {
            EXPECT_TRUE(logged_in);
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_NE(moved[0].body.find("secret"), std::string::npos);  // 307 keeps the body
        } else {
            EXPECT_FALSE(logged_in);
            EXPECT_TRUE(moved.empty());
            ASSERT_EQ(boxes.calls().size(), 1u);
            // A redirect that is not followed counts as a failed exchange, so the user gets one
            // error box that names the redirect.
            EXPECT_EQ(boxes.calls()[0].title, "Login error");
            EXPECT_NE(boxes.calls()[0].text.find("redirect"), std::string::npos)
                << boxes.calls()[0].text;
        }
    }

    // A loop within the origin ends after a few hops.
    service().reset();
    service().reply("GET", "/loop/", redirect(302, "/loop/"));
    const auto result = service::session().perform(get("/loop/"));
    EXPECT_FALSE(result.ok());
    // One request for the original call and one for each redirect followed, hence the 1 added to
    // the maximum.
    EXPECT_LE(service().requests_to("/loop/").size(),
              static_cast<size_t>(service::MAX_REDIRECTS + 1));
}

// ---- time-outs -------------------------------------------------------------------------------

TEST_F(HostileReplyTest, EachAccountCallGivesUpAtItsOwnTimeOut) {
    using Clock = std::chrono::steady_clock;
    // The held replies would be good ones, so only the waiting can make a call fail. The 120 s
    // have to stay above the longest limit in the table.
    const auto never = [] { return ScriptedReply::json(R"({"status": "ok"})").after(120s); };
    service().reply("POST", LOGIN, never());
    service().reply("GET", CHECK, never());
    service().reply("POST", LOGOUT, never());
    service().reply("GET", DEVICE, never());
    service().reply("GET", QUOTA, never());

    struct Outcome {
        std::chrono::milliseconds waited;
        // True when the call failed in the way its callers are told to expect. Logout reports
        // nothing, so its entry is fixed to true and only its waiting time is tested.
        bool documented_failure;
        std::string detail;
    };
    struct Case {
        const char* name;
        std::chrono::seconds limit;
        // Returns whether the failure was the expected one, and the text to print if it was not.
        std::function<std::pair<bool, std::string>()> call;
    };
    const std::vector<Case> cases = {
        {"login", service::LOGIN_TIMEOUT,
         [] {
             RecordingBoxes boxes;
             const bool ok = service::login("u", "p", boxes);
             const auto calls = boxes.calls();
             // Exactly one box is required. Returning false without a box, or with a second one,
             // does not count as the documented failure.
             const bool failed = !ok && calls.size() == 1 && calls[0].title == "Login error";
             return std::make_pair(failed, calls.empty() ? std::string() : calls[0].text);
         }},
        {"session check", service::CHECK_SESSION_TIMEOUT,
         [] {
             const auto check = service::check_session();
             return std::make_pair(check.outcome == SessionCheckOutcome::Failed, check.text);
         }},
        {"logout", service::LOGOUT_TIMEOUT,
         [] {
             service::logout_request();
             return std::make_pair(true, std::string());
         }},
        {"device check", service::DEVICE_CHECK_TIMEOUT,
         [] {
             const auto check = service::post_login_device_check();
             return std::make_pair(check.outcome == DeviceCheckOutcome::Failed, check.text);
         }},
        {"quota", service::QUOTA_TIMEOUT,
         [] {
             const std::string line = service::get_quota_info();
             return std::make_pair(line.rfind("Lỗi khi lấy quota: ", 0) == 0, line);
         }},
    };
    // All at once, each on its own worker: the session serves them side by side.
    std::vector<std::future<Outcome>> outcomes;
    for (const Case& c : cases) {
        // The async policy forces a thread for each call; the default one may put a call off until
        // get(), and the calls would then run one after another. Capturing c by reference works
        // because cases is declared before the futures and outlives them.
        outcomes.push_back(std::async(std::launch::async, [&c] {
            // Read on the worker itself, so the time it took to start the other calls is not
            // counted.
            const auto started = Clock::now();
            const auto [failed, detail] = c.call();
            return Outcome{
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started),
                failed, detail};
        }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Results are collected in table order, whichever call ends first. That does not affect
        // the times, since each worker has measured its own.
        const Outcome outcome = outcomes[i].get();
        EXPECT_TRUE(outcome.documented_failure) << outcome.detail;
        // Checks both sides: giving up early would cut off a slow but working service, and the 3 s
        // above the limit leave room for a busy machine.
        EXPECT_GE(outcome.waited, cases[i].limit);
        EXPECT_LT(outcome.waited, cases[i].limit + 3s);
    }
    service().reset();  // releases the held replies
}

}  // namespace
}  // namespace snip::test
