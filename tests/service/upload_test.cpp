// The upload on the wire against the test service: session check first, preparation, the exact
// multipart parts, the cache of recognised texts, and every failure in its own box.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "local/pictures.h"
#include "local/result_cache.h"
#include "local_fixture.h"
#include "service/upload.h"
#include "service_fixture.h"
#include "support/recording_boxes.h"
#include "test_pictures.h"

namespace fs = std::filesystem;

namespace snip::test {
namespace {

using service::UploadOutcome;
using namespace paths;
using namespace std::chrono_literals;

// The upload path is scripted in each test that expects an upload, never in SetUp, so a test
// without it states that no upload should go out.
const std::string UPLOAD = "/dokrav2/upload/";
// Compared in full with the box text in the refused check case, so this literal and the message
// shown to the user have to change together.
const std::string BLOCKED = "Bạn đang đăng nhập trên thiết bị khác. Upload bị chặn.";

// A home folder of its own (for the cache file) and a fresh session on the test service.
class UploadTest : public LocalFixture {
protected:
    // The order matters: start_fresh_session resets the shared service and would drop a script set
    // before it, so the passing session check is scripted last. A test that resets the service
    // again has to script the check again as well.
    void SetUp() override {
        LocalFixture::SetUp();
        start_fresh_session();
        service().reply("GET", CHECK, ScriptedReply::json(R"({"status": "ok"})"));
    }
    // This class derives from LocalFixture, not ServiceTest, so it needs its own accessor. The
    // member does not get in the way of calls such as service::upload_file, because a name before
    // :: is looked up among namespaces and types only.
    TestService& service() { return shared_service(); }

    // `name` is UTF-8, which a narrow string is not taken for on Windows.
    fs::path picture(const std::string& name, int width, int height) {
        const fs::path path = home_ / fs::u8path(name);
        save_picture(path, {width, height, 3});
        return path;
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path path = home_ / fs::u8path(name);
        write_bytes(path, bytes);
        return path;
    }

    // Everything one upload leaves for the caller to see. The callbacks are kept as a list, so a
    // second call or a call on a failure shows up as well as a wrong id.
    struct Run {
        UploadOutcome outcome;
        std::vector<std::string> callbacks;
        std::vector<BoxCall> boxes;
    };
    // Runs one upload to its end on the calling thread. An empty batch stands for a call with the
    // single path. The boxes live only as long as this call, so their record is taken into the
    // result before returning.
    Run upload(const fs::path& path, const std::vector<std::string>& batch = {}) {
        Run run;
        RecordingBoxes boxes;
        run.outcome = service::upload_file(
            path.u8string(), [&](const std::string& id) { run.callbacks.push_back(id); }, boxes,
            batch);
        run.boxes = boxes.calls();
        return run;
    }
    fs::path cache_file() const { return home_ / local::CACHE_FILE_NAME; }
};

TEST_F(UploadTest, SendsEachFileAsOnePngPartUnderItsOwnNameAndCallsBackWithTheSessionId) {
    // The length comes from the array, less the literal's closing zero. Built from the pointer
    // alone, the string would end at the embedded zero, after the 9 bytes of the first line, and
    // the binary part would go untested.
    const char raw[] = "%PDF-1.4\n\x00\x01\xff binary\n%%EOF";
    const std::string pdf(raw, sizeof raw - 1);
    const fs::path doc = file("tài liệu số 1.pdf", pdf);
    const fs::path wide = picture("ảnh rộng.png", 3000, 600);
    const fs::path jpeg = picture("small.jpg", 40, 30);
    // Read before the upload, so that the later comparison also notices if preparation rewrote
    // this small picture. The wide one is expected to be rewritten and is therefore read
    // afterwards.
    const std::string jpeg_bytes = read_bytes(jpeg);
    service().reply("POST", UPLOAD,
                    ScriptedReply::json(R"({"status": "success", "session_id": "s-77"})"));

    // The document is both the path and the first entry of the batch, yet three parts are expected
    // below, not four: with a batch given, the path itself adds no part of its own.
    const Run run = upload(doc, {doc.u8string(), wide.u8string(), jpeg.u8string()});
    EXPECT_EQ(run.outcome.kind, UploadOutcome::Kind::Uploaded);
    EXPECT_EQ(run.outcome.value, "s-77");
    EXPECT_EQ(run.callbacks, std::vector<std::string>{"s-77"});
    EXPECT_TRUE(run.boxes.empty());

    const auto requests = service().requests();
    // Fatal on a mismatch, since the lines below index into the list. Two requests for three files
    // also shows that the batch travels in a single POST.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, CHECK);  // the session check comes first
    const RecordedRequest& sent = requests[1];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(sent.parts.size(), 3u);
    const std::vector<std::string> names = {"tài liệu số 1.pdf", "ảnh rộng.png", "small.jpg"};
    // The field name and the content type are the same for each part, even for the PDF and the
    // JPEG; only the file name tells them apart. The parts keep the batch's order.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(sent.parts[i].name, "pdf_file");
        EXPECT_EQ(sent.parts[i].file_name, names[i]);
        EXPECT_EQ(sent.parts[i].content_type, "image/png");
    }
    // The PDF byte for byte; the wide picture as the downscaled file on disk; the small JPEG as
    // it was.
    EXPECT_EQ(sent.parts[0].content, read_bytes(doc));
    // The file is read back after the upload, so equal contents alone would not reveal a PDF that
    // was cut short on disk and then sent that way. The size of the original string does.
    EXPECT_EQ(sent.parts[0].content.size(), pdf.size());
    EXPECT_EQ(sent.parts[1].content, read_bytes(wide));
    // Preparation replaces the picture on disk: 3000 x 600 becomes 1500 x 300, half of each side,
    // so the proportions stay at 5 to 1.
    const Decoded shrunk = decode(wide);
    EXPECT_EQ(shrunk.width, 1500);
    EXPECT_EQ(shrunk.height, 300);
    EXPECT_EQ(sent.parts[2].content, jpeg_bytes);

    // No text in the reply: the cache file is not written.
    EXPECT_FALSE(fs::exists(cache_file()));
    EXPECT_EQ(debug_lines_starting("Uploading 3 image(s) ...").size(), 1u);
    EXPECT_EQ(debug_lines_starting("Upload: 200 {\"status\"").size(), 1u);
}

TEST_F(UploadTest, ATextInTheReplyGoesIntoTheCacheAfterTheCallback) {
    const fs::path a = picture("a.png", 64, 48);
    // An entry from before the upload, there to show that storing a new text adds to the cache
    // file and does not replace what it held.
    local::Cache earlier;
    earlier["0123456789abcdef0123456789abcdef"] = "older text";
    local::save_cache(earlier);
    service().reply(
        "POST", UPLOAD,
        ScriptedReply::json(
            R"({"status": "success", "session_id": 12, "text": "# Tiêu đề\n\nđoạn văn"})"));

    // Filled from inside the callback, which fixes the order: one entry at that moment, the older
    // one, and two once upload_file has returned.
    std::string cache_at_callback;
    RecordingBoxes boxes;
    const auto outcome = service::upload_file(
        a.u8string(), [&](const std::string&) { cache_at_callback = read_bytes(cache_file()); },
        boxes);
    EXPECT_EQ(outcome.kind, UploadOutcome::Kind::Uploaded);
    EXPECT_EQ(outcome.value, "12");  // a number in plain decimal
    EXPECT_EQ(nlohmann::json::parse(cache_at_callback).size(), 1u);

    const local::Cache cache = local::get_cache();
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("0123456789abcdef0123456789abcdef"), "older text");
    // The key is the picture's hash, taken here from the file as the upload left it. The second
    // upload below finds its text under that same key.
    EXPECT_EQ(cache.at(*local::hash_image(a.u8string())), "# Tiêu đề\n\nđoạn văn");

    // The same picture again: a full hit, no upload, the cached text as the outcome.
    service().reset();
    service().reply("GET", CHECK, ScriptedReply::json(R"({"status": "ok"})"));
    const Run again = upload(a);
    EXPECT_EQ(again.outcome.kind, UploadOutcome::Kind::CachedText);
    EXPECT_EQ(again.outcome.value, "# Tiêu đề\n\nđoạn văn");
    EXPECT_TRUE(again.callbacks.empty());
    EXPECT_TRUE(again.boxes.empty());
    EXPECT_TRUE(service().requests_to(UPLOAD).empty());
    EXPECT_EQ(debug_lines_starting("[CACHE HIT] a.png").size(), 1u);
}

// One way for an upload to fail and the single box it must end in. With text_is_prefix set, only
// the beginning of the box text is compared, and an empty text then accepts whatever the box says.
struct FailureCase {
    const char* name;
    std::optional<ScriptedReply> check;   // absent: the default "ok"
    std::optional<ScriptedReply> upload;  // absent: no upload may be sent
    BoxCall box;
    bool text_is_prefix = false;
};

TEST_F(UploadTest, EveryFailureEndsInItsBoxWithoutCallback) {
    // Used for two cases, once as the answer to the session check and once as the answer to the
    // upload.
    ScriptedReply dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    // Where the service's reply is quoted in the box, it is the parsed JSON written out again:
    // nlohmann::json sorts an object's keys and the output has no blanks, so a reply with status
    // before message is shown with message first.
    const std::vector<FailureCase> cases = {
        {"refused session check",
         ScriptedReply::json(R"({"status": "expired"})"),
         std::nullopt,
         {"error", "Blocked", BLOCKED}},
        {"unreadable session check",
         ScriptedReply::html("<p>login</p>"),
         std::nullopt,
         {"error", "Error uploading", "reply is not JSON"}, true},
        {"failed session check", dropped, std::nullopt, {"error", "Error uploading", ""}, true},
        {"status error",
         std::nullopt,
         ScriptedReply::json(R"({"status": "error", "message": "quota"})"),
         {"error", "Upload failed", R"({"message":"quota","status":"error"})"}},
        {"no status",
         std::nullopt,
         ScriptedReply::json(R"({"session_id": "x"})"),
         {"error", "Upload failed", R"({"session_id":"x"})"}},
        {"success without session_id",
         std::nullopt,
         ScriptedReply::json(R"({"status": "success", "text": "t"})"),
         {"error", "Error uploading", "upload reply without session_id"},
         true},
        {"reply is HTML",
         std::nullopt,
         ScriptedReply::html("<html>502</html>", 502),
         {"error", "Error uploading", "reply is not JSON"},
         true},
        {"reply is a list",
         std::nullopt,
         ScriptedReply::json(R"(["success"])"),
         {"error", "Error uploading", "reply is JSON but not an object"},
         true},
        {"connection dropped", std::nullopt, dropped, {"error", "Error uploading", ""}, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's scripts and records, and the check scripted by SetUp, so the
        // request count below belongs to this case alone. The home folder stays the same for all
        // cases.
        start_fresh_session();
        service().reply("GET", CHECK,
                        c.check ? *c.check : ScriptedReply::json(R"({"status": "ok"})"));
        if (c.upload)
            service().reply("POST", UPLOAD, *c.upload);
        const Run run = upload(picture("p.png", 20, 20));
        EXPECT_EQ(run.outcome.kind, UploadOutcome::Kind::Failed);
        EXPECT_TRUE(run.callbacks.empty());
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].kind, c.box.kind);
        EXPECT_EQ(run.boxes[0].title, c.box.title);
        if (c.text_is_prefix)
            EXPECT_EQ(run.boxes[0].text.rfind(c.box.text, 0), 0u) << run.boxes[0].text;
        else
            EXPECT_EQ(run.boxes[0].text, c.box.text);
        // A failed session check must stop the upload before anything is sent; in the other cases
        // exactly one POST goes out, so a failure is not retried.
        EXPECT_EQ(service().requests_to(UPLOAD).size(), c.upload ? 1u : 0u);
        EXPECT_FALSE(fs::exists(cache_file()));
    }
}

TEST_F(UploadTest, AFileThatCannotBeOpenedSendsNothing) {
    // The name is never created in the home folder. The session check still passes, so the failure
    // comes from the file.
    const Run run = upload(home_ / "gone.png");
    EXPECT_EQ(run.outcome.kind, UploadOutcome::Kind::Failed);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].title, "Error uploading");
    EXPECT_NE(run.boxes[0].text.find("gone.png"), std::string::npos) << run.boxes[0].text;
    EXPECT_TRUE(service().requests_to(UPLOAD).empty());
    EXPECT_EQ(debug_lines_starting("Upload error: ").size(), 1u);
}

TEST_F(UploadTest, TwoUploadsAtOnceLeaveAValidCacheHoldingTheLaterWrite) {
    const fs::path first = picture("first.png", 30, 20);
    const fs::path second = picture("second.png", 20, 30);
    // The second picture's answer is held back for a second, which makes its cache write the later
    // one whichever thread starts first. The handler tells the uploads apart by the file name of
    // their first part.
    service().reply_with("POST", UPLOAD, [](const RecordedRequest& request) {
        const bool is_second = request.parts.at(0).file_name == "second.png";
        auto reply =
            ScriptedReply::json(std::string(R"({"status": "success", "session_id": "x", )") +
                                R"("text": ")" + (is_second ? "two" : "one") + "\"}");
        return is_second ? reply.after(1s) : reply;
    });
    // Each thread writes only its own outcome and has its own boxes; the outcomes are read after
    // both joins, so no lock is needed here.
    UploadOutcome a, b;
    std::thread one([&] {
        RecordingBoxes boxes;
        a = service::upload_file(
            first.u8string(), [](const std::string&) {}, boxes);
    });
    std::thread two([&] {
        RecordingBoxes boxes;
        b = service::upload_file(
            second.u8string(), [](const std::string&) {}, boxes);
    });
    one.join();
    two.join();
    EXPECT_EQ(a.kind, UploadOutcome::Kind::Uploaded);
    EXPECT_EQ(b.kind, UploadOutcome::Kind::Uploaded);
    const auto file = nlohmann::json::parse(read_bytes(cache_file()));  // whole, valid JSON
    // Only the later write is required to be there. Whether the first picture's text is still in
    // the file is left open.
    EXPECT_EQ(file.at(*local::hash_image(second.u8string())), "two");
}

}  // namespace
}  // namespace snip::test
