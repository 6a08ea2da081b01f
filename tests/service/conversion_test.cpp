// The conversion on the wire: the start request, polling, and each of its ends.
#include <gtest/gtest.h>

#include "service/conversion.h"
#include "service_fixture.h"
#include "support/recording_boxes.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;

const std::string CONVERT = "/dokrav2/convert/";
// polls() recognises a poll by this prefix in the decoded path, so a scripted poll route has to
// start with it to be counted.
const std::string RESULT = "/dokrav2/result/";

// Wraps one call of service::convert_file so that its three results can be compared side by side:
// its return value, what its callback received and which boxes it raised. The requests it made are
// read from the service afterwards.
class ConversionTest : public ServiceTest {
protected:
    struct Run {
        // The return value of convert_file. The callback's own calls are recorded separately in
        // texts, so a mismatch between the two would show.
        bool called_back = false;
        // One entry for each callback call, so a size of 1 shows that it ran exactly once. An
        // entry of nullopt means that it ran but was handed no text.
        std::vector<std::optional<std::string>> texts;
        std::vector<BoxCall> boxes;
    };
    // The limit counts polls: with 300, a service that stays pending is asked 300 times before the
    // conversion gives up.
    Run convert(const std::string& session_id = "s-1", int limit = 300) {
        Run run;
        RecordingBoxes boxes;
        run.called_back = service::convert_file(
            session_id, [&](const std::optional<std::string>& text) { run.texts.push_back(text); },
            boxes, {1ms, limit});
        run.boxes = boxes.calls();
        return run;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix. The start request goes to another path and is left out.
    std::vector<RecordedRequest> polls() const {
        std::vector<RecordedRequest> found;
        for (const auto& r : shared_service().requests())
            if (r.path.rfind(RESULT, 0) == 0)
                found.push_back(r);
        return found;
    }
};

TEST_F(ConversionTest, StartRequestCarriesNoBodyAndASuccessAtOnceHandsOnItsFile) {
    // The file and the text differ ("F" and "T"), so the check below shows which of the two is
    // handed on when the start request already succeeds.
    service().reply("POST", CONVERT,
                    ScriptedReply::json(R"({"status": "success", "file": "F", "text": "T"})"));
    const Run run = convert("id that is never sent");
    EXPECT_TRUE(run.called_back);
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_EQ(run.texts[0], std::optional<std::string>("F"));
    EXPECT_TRUE(polls().empty());
    const auto starts = service().requests_to(CONVERT);
    ASSERT_EQ(starts.size(), 1u);
    // An empty POST still states its length of 0, and it names no content type because there is no
    // content.
    EXPECT_EQ(starts[0].body, "");
    EXPECT_EQ(starts[0].header("content-length"), "0");
    EXPECT_EQ(starts[0].header("content-type"), "");

    // A success without a file is still a success: the callback runs once and receives nullopt,
    // not an empty string.
    service().reply("POST", CONVERT, ScriptedReply::json(R"({"status": "success"})"));
    const Run without_file = convert();
    ASSERT_EQ(without_file.texts.size(), 1u);
    EXPECT_EQ(without_file.texts[0], std::nullopt);
}

TEST_F(ConversionTest, PollsUntilTheTextIsReadyCountingUnreadablePollsAsNotReady) {
    struct Case {
        const char* name;
        std::string task_id_json;
        std::string poll_target;  // as sent
        std::string poll_path;    // as the service decodes it
    };
    // The number 42 is turned into text for the path. In the last case the four slashes of the id
    // become %2F, so it stays one segment under RESULT and cannot reach the logout address, while
    // its dots are sent unchanged.
    const std::vector<Case> cases = {
        {"text id", R"("abc-123")", RESULT + "abc-123/", RESULT + "abc-123/"},
        {"number id", "42", RESULT + "42/", RESULT + "42/"},
        {"id that would climb out of the path", R"("../../users/api/logout")",
         RESULT + "..%2F..%2Fusers%2Fapi%2Flogout/", RESULT + "../../users/api/logout/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run again by hand for each case, since the fixture itself does so only once per test.
        // The count of five polls below relies on earlier cases leaving no requests behind.
        SetUp();
        // The id is pasted in as raw JSON, which is why the text ids in the table bring their own
        // quotes and 42 has none.
        service().reply(
            "POST", CONVERT,
            ScriptedReply::json(R"({"status": "pending", "task_id": )" + c.task_id_json + "}"));
        // Four replies that do not end the polling, then the one that does: pending, an HTML error
        // page, an object without a status and 1000 unclosed brackets. A poll that cannot be read
        // costs one try and raises no box, so the fifth poll still delivers the text.
        service().reply_sequence(
            "GET", c.poll_path,
            {ScriptedReply::json(R"({"status": "pending"})"),
             ScriptedReply::html("<html>busy</html>", 502), ScriptedReply::json(R"({})"),
             ScriptedReply::json(std::string(1000, '[')),
             ScriptedReply::json(R"({"status": "success", "text": "# Kết quả"})")});
        const Run run = convert();
        EXPECT_TRUE(run.called_back);
        EXPECT_TRUE(run.boxes.empty());
        ASSERT_EQ(run.texts.size(), 1u);
        EXPECT_EQ(run.texts[0], std::optional<std::string>("# Kết quả"));
        const auto sent = polls();
        ASSERT_EQ(sent.size(), 5u);
        for (const auto& poll : sent) {
            EXPECT_EQ(poll.method, "GET");
            // The target is the address before decoding. Comparing only the decoded path would not
            // show whether the slashes had been escaped.
            EXPECT_EQ(poll.target, c.poll_target);
        }
    }
}

TEST_F(ConversionTest, ThreeHundredPendingPollsEndInTheTimeoutBox) {
    service().reply("POST", CONVERT,
                    ScriptedReply::json(R"({"status": "pending", "task_id": "t"})"));
    // A single scripted reply answers each of the 300 polls alike, unlike reply_sequence, which
    // steps through a list.
    service().reply("GET", RESULT + "t/", ScriptedReply::json(R"({"status": "pending"})"));
    const Run run = convert();
    EXPECT_FALSE(run.called_back);
    EXPECT_EQ(polls().size(), 300u);
    // Comparing the whole list also shows that there is one box and no other.
    EXPECT_EQ(run.boxes, (std::vector<BoxCall>{{"error", "Timeout", "Convert task timeout"}}));
}

struct FailureCase {
    const char* name;
    ScriptedReply start;
    // Empty where the start reply already ends the conversion; no poll route is scripted then, and
    // polls is 0.
    std::optional<ScriptedReply> poll;
    BoxCall box;  // text: a prefix
    size_t polls;
};

// The title depends on how far the start got. A readable object whose status is neither success
// nor pending gives "Convert failed" with the reply itself as text, written compactly with its
// keys sorted, so detail comes before status. The other failures, including those of a poll, give
// "Error converting" with a reason.
TEST_F(ConversionTest, EveryFailureEndsInItsBoxWithoutCallback) {
    ScriptedReply dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    const auto pending = ScriptedReply::json(R"({"status": "pending", "task_id": "t"})");
    const std::vector<FailureCase> cases = {
        {"start refused",
         ScriptedReply::json(R"({"status": "error", "detail": "no upload"})"),
         std::nullopt,
         {"error", "Convert failed", R"({"detail":"no upload","status":"error"})"},
         0},
        {"start without status",
         ScriptedReply::json(R"({"task_id": "t"})"),
         std::nullopt,
         {"error", "Convert failed", R"({"task_id":"t"})"},
         0},
        {"start not JSON",
         ScriptedReply::html("<html>oops</html>", 500),
         std::nullopt,
         {"error", "Error converting", "reply is not JSON"},
         0},
        {"start a JSON list",
         ScriptedReply::json("[1]"),
         std::nullopt,
         {"error", "Error converting", "reply is JSON but not an object"},
         0},
        {"start dropped", dropped, std::nullopt, {"error", "Error converting", ""}, 0},
        {"pending without task_id",
         ScriptedReply::json(R"({"status": "pending"})"),
         std::nullopt,
         {"error", "Error converting", "the conversion started without a task_id"},
         0},
        {"pending with an object as task_id",
         ScriptedReply::json(R"({"status": "pending", "task_id": {"a": 1}})"),
         std::nullopt,
         {"error", "Error converting", "the conversion's task_id is not usable"},
         0},
        {"poll a JSON list",
         pending,
         ScriptedReply::json(R"(["success"])"),
         {"error", "Error converting", "reply is JSON but not an object"},
         1},
        {"poll dropped", pending, dropped, {"error", "Error converting", ""}, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        service().reply("POST", CONVERT, c.start);
        if (c.poll)
            service().reply("GET", RESULT + "t/", *c.poll);
        const Run run = convert();
        EXPECT_FALSE(run.called_back);
        EXPECT_TRUE(run.texts.empty());
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].kind, c.box.kind);
        EXPECT_EQ(run.boxes[0].title, c.box.title);
        // An empty expected text matches any box text. The dropped cases use that, and for them
        // the check for a non-empty text is the one that counts.
        EXPECT_EQ(run.boxes[0].text.rfind(c.box.text, 0), 0u) << run.boxes[0].text;
        EXPECT_FALSE(run.boxes[0].text.empty());
        EXPECT_EQ(polls().size(), c.polls);
    }
}

TEST_F(ConversionTest, APollThatTimesOutEndsTheConversionAtOnce) {
    service().reply("POST", CONVERT,
                    ScriptedReply::json(R"({"status": "pending", "task_id": "t"})"));
    // A poll without any reply differs from an unreadable one: it is not counted as "not ready"
    // but ends the conversion. The reply is held for 60 s, longer than a poll waits.
    service().reply("GET", RESULT + "t/",
                    ScriptedReply::json(R"({"status": "success"})").after(60s));
    const Run run = convert();
    EXPECT_FALSE(run.called_back);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].title, "Error converting");
    EXPECT_EQ(polls().size(), 1u);  // no second poll after the one without a reply
    service().reset();              // releases the held reply
}

}  // namespace
}  // namespace snip::test
