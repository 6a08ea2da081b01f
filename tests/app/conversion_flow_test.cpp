// The two flows from a picture to text and a saved .docx, with the window, the dialog seam, a
// stand-in snip child and the test service.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QEvent>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/saved_document.h"
#include "flow_fixture.h"
#include "support/full_disk.h"

namespace snip::test {
namespace {

using namespace flow_paths;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The saved file's path follows this prefix in the status line, so tests can wait for the prefix
// and then compare the whole line.
const std::string SAVED = "Đã lưu: ";

// Records the status line each time the window is shown.
class ShowWatcher : public QObject {
public:
    // The window and the label are borrowed and must outlive the watcher. A test keeps it on its
    // stack, so it goes before TearDown deletes the window.
    ShowWatcher(QWidget* window, const QLabel* status) : status_(status) {
        window->installEventFilter(this);
    }
    // One entry for each Show event, so the size also tells how often the window came back.
    std::vector<std::string> statuses_at_show;

protected:
    // Runs before the window gets the event. Returning false lets the event pass on; true would
    // swallow it and change the behaviour under test.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            statuses_at_show.push_back(status_->text().toStdString());
        return false;
    }

private:
    const QLabel* status_;
};

class ConversionFlowTest : public FlowTest {
protected:
    // Held by the fixture so that a case's script can start the full disk and the test body can
    // end it once the flow is over.
    std::unique_ptr<ScopedFullDisk> full_disk_;
};

TEST_F(ConversionFlowTest, SnipFlowCarriesTheRegionToTextAndASavedDocument) {
    const fs::path shot = picture("snip.png", 320, 200);
    const std::string shot_bytes = file_bytes(shot);
    fake_snip_child(shot.string());
    // The length is taken from sizeof, less the closing zero, because the bytes hold a zero in the
    // middle where a plain C string would end.
    const char raw[] = "PK\x03\x04\x00 docx \xff bytes";
    script_conversion("# Xin chào\n\nđoạn một", std::string(raw, sizeof raw - 1));
    // The name the dialog will return is already taken, so the export has to land on
    // mirelo(1).docx and leave this file as it is.
    std::ofstream(desktop() / "mirelo.docx") << "older document";
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
    ShowWatcher watcher(root_, app_->status_lbl);

    app_->snip_btn->click();
    // The click runs its handler before it returns. No events have been processed yet, so the
    // button is disabled by the click itself and not by a later step.
    EXPECT_FALSE(app_->snip_btn->isEnabled());
    // The session check runs first, with the window in place; the window then hides for the
    // overlay (see the show watcher below).
    EXPECT_EQ(status(), "Đang kiểm tra session...");
    EXPECT_FALSE(root_->isHidden());
    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());

    const fs::path saved = desktop() / "mirelo(1).docx";
    EXPECT_EQ(status(), SAVED + saved.string());
    EXPECT_EQ(file_bytes(saved), std::string(raw, sizeof raw - 1));
    EXPECT_EQ(file_bytes(desktop() / "mirelo.docx"), "older document");
    EXPECT_EQ(app_->converted_text, "# Xin chào\n\nđoạn một");
    EXPECT_EQ(enabled_buttons(), (std::vector<std::string>{"login_btn", "snip_btn", "upload_btn",
                                                           "copy_btn", "logout_btn"}));
    // The window came back before "Đang upload..." was shown.
    ASSERT_EQ(watcher.statuses_at_show.size(), 1u);
    EXPECT_EQ(watcher.statuses_at_show[0], "Mở snipper...");

    const auto uploads = service().requests_to(UPLOAD);
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].file_name, "snip.png");
    // At 320 by 200 the picture goes up byte for byte; the 3000 pixel wide one in the file flow
    // below is scaled down.
    EXPECT_EQ(uploads[0].parts[0].content, shot_bytes);
    const auto exports = service().requests_to(EXPORT);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].body, "session_id=sid-1");
    // The quota line is refreshed once in the snip flow, after the conversion.
    EXPECT_EQ(service().requests_to(paths::QUOTA).size(), 2u);  // the login's and this one

    // The save dialog: in the Desktop, proposing mirelo.docx, one type, default suffix.
    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (BoxCall{"save", (desktop() / "mirelo.docx").string(), "Word Document *.docx docx"}));

    app_->copy_btn->click();
    EXPECT_EQ(dialogs_.clipboard(), "# Xin chào\n\nđoạn một");
    EXPECT_EQ(dialogs_.calls().back(),
              (BoxCall{"info", "Đã copy", "Text thô (Markdown) đã được copy vào clipboard."}));
}

// A cancel in the overlay (here beside a picture that must be ignored): no box, no upload, the
// window back and the snip button usable.
TEST_F(ConversionFlowTest, ACancelledSnipShowsNoBoxAndUploadsNothing) {
    const fs::path shot = picture("snip.png", 40, 30);
    fake_snip_child(shot.string(), overlay::CANCELLED_EXIT_CODE);
    script_conversion();
    ShowWatcher watcher(root_, app_->status_lbl);
    // Counted after the fixture's login, so the difference at the end is what this flow alone has
    // sent.
    const auto requests_before = service().requests().size();

    app_->snip_btn->click();
    ASSERT_TRUE(pump_until([&] { return status() == "Đã hủy snip"; })) << status();
    ASSERT_TRUE(settle());
    // Without this, a flow that stopped before it started the overlay could pass the checks for no
    // box and no upload.
    EXPECT_TRUE(child_ran());
    EXPECT_EQ(status(), "Đã hủy snip");
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_FALSE(root_->isHidden());
    EXPECT_EQ(watcher.statuses_at_show.size(), 1u);
    // copy_btn is missing from the list because no text has been converted yet.
    EXPECT_EQ(enabled_buttons(),
              (std::vector<std::string>{"login_btn", "snip_btn", "upload_btn", "logout_btn"}));
    // The session check only.
    EXPECT_EQ(service().requests().size(), requests_before + 1);
    EXPECT_TRUE(service().requests_to(UPLOAD).empty());
}

TEST_F(ConversionFlowTest, FileFlowUploadsADownscaledCopyAndLeavesTheChosenFileAlone) {
    const fs::path chosen = picture("ảnh chụp màn hình rộng.png", 3000, 900);
    // Read before the flow starts, so that a rewrite of the chosen file itself would show in the
    // comparison below.
    const std::string chosen_bytes = file_bytes(chosen);
    script_conversion();
    dialogs_.next_open_file = chosen.string();
    dialogs_.next_save_file = (desktop() / "kết quả.docx").string();

    app_->upload_btn->click();
    EXPECT_FALSE(app_->upload_btn->isEnabled());
    EXPECT_EQ(status(), "Đang kiểm tra session trước khi upload...");
    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());

    EXPECT_EQ(file_bytes(chosen), chosen_bytes);
    const auto uploads = service().requests_to(UPLOAD);
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].file_name, "ảnh chụp màn hình rộng.png");
    // The format is named, so bytes that are not a PNG give an empty image and fail the size
    // check.
    const QImage sent =
        QImage::fromData(reinterpret_cast<const uchar*>(uploads[0].parts[0].content.data()),
                         static_cast<int>(uploads[0].parts[0].content.size()), "PNG");
    // The width of 3000 is brought down to 1500, a factor of one half, and the height follows from
    // 900 to 450.
    EXPECT_EQ(sent.size(), QSize(1500, 450));
    // Two session checks in a row (the flow's and the upload's), two quota refreshes.
    EXPECT_EQ(service().requests_to(paths::CHECK).size(), 3u);  // the login's too
    EXPECT_EQ(service().requests_to(paths::QUOTA).size(), 3u);
    EXPECT_TRUE(app_->upload_btn->isEnabled());
    EXPECT_EQ(dialogs_.calls().at(0),
              (BoxCall{"open", "Chọn file ảnh hoặc PDF", "Ảnh/PDF *.png;*.jpg;*.jpeg;*.pdf"}));
    EXPECT_EQ(status(), SAVED + (desktop() / "kết quả.docx").string());
    // The copy that was uploaded went away with its folder.
    EXPECT_TRUE(fs::is_empty(temp_folder()));
}

TEST_F(ConversionFlowTest, ACancelledOpenDialogChangesNothing) {
    // An empty path is how the fake dialog plays a cancel.
    dialogs_.next_open_file.clear();
    const std::string before = status();
    const auto requests_before = service().requests().size();
    app_->upload_btn->click();
    EXPECT_EQ(status(), before);
    EXPECT_TRUE(app_->upload_btn->isEnabled());
    EXPECT_EQ(service().requests().size(), requests_before);
}

// One row of the table: what goes wrong, which button starts the flow, and the state the window
// must come to rest in.
struct FailureCase {
    const char* name;
    std::function<void()> script;  // on top of a good service
    bool snip;                     // which button starts the flow
    std::vector<BoxCall> boxes;    // text "" checks only kind and title
    std::string final_status;
    // Compared as an exact list, so it has to follow the order of enabled_buttons: login, snip,
    // upload, copy, logout.
    std::vector<std::string> enabled;
};

// A request that gets no reply. The rows that use it leave the box text open, because the wording
// of such an error is not fixed by these tests.
ScriptedReply dropped() {
    ScriptedReply r = ScriptedReply::json("{}");
    r.drop = true;
    return r;
}

TEST_F(ConversionFlowTest, EveryFailureEndsWithItsBoxStatusAndButtons) {
    // The state after a failure before any text exists, hence without copy_btn. The export rows
    // list copy_btn as well, because their conversion has succeeded by then.
    const std::vector<std::string> all = {"login_btn", "snip_btn", "upload_btn", "logout_btn"};
    const std::vector<FailureCase> cases = {
        {"snip: session refused",
         [this] {
             // Any status but ok blocks the snip. The script runs after the fixture's login, so
             // the login passes, and the status line ends on the login's text again.
             service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "x"})"));
         },
         true,
         {{"error", "Blocked", "Bạn đang đăng nhập trên thiết bị khác. Snip bị chặn."}},
         "✅ Đăng nhập thành công",
         all},
        {"snip: session check fails",
         [this] { service().reply("GET", paths::CHECK, dropped()); },
         true,
         {{"error", "Error", ""}},
         "✅ Đăng nhập thành công",
         all},
        {"snip: the child gives no file",
         [this] { fake_snip_child(""); },
         true,
         {{"error", "Snip error", "qt-snip did not return a valid file path."}},
         "",
         all},
        {"snip: upload refused by the service",
         [this] { service().reply("POST", UPLOAD, ScriptedReply::json(R"({"status": "error"})")); },
         true,
         {{"error", "Upload failed", R"({"status":"error"})"}},
         "Upload thất bại",
         all},
        {"snip: conversion refused",
         [this] { service().reply("POST", CONVERT, ScriptedReply::json(R"({"status": "fail"})")); },
         true,
         {{"error", "Convert failed", R"({"status":"fail"})"}},
         "Convert thất bại",
         all},
        {"snip: the conversion worker fails on its own",
         [this] {
             // This failure comes from inside the worker and not from the service: the exception
             // must be caught there and its text must reach the box.
             app_->poll.wait = [](std::chrono::milliseconds) {
                 throw std::runtime_error("đồng hồ hỏng");
             };
         },
         true,
         {{"error", "Error converting", "đồng hồ hỏng"}},
         "Convert thất bại",
         all},
        {"snip: poll without reply",
         [this] { service().reply("GET", RESULT, dropped()); },
         true,
         {{"error", "Error converting", ""}},
         "Convert thất bại",
         all},
        {"file: session refused",
         [this] {
             // The same refusal as in the first row, but the file flow has its own box text and
             // leaves its own status.
             service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "x"})"));
         },
         false,
         {{"error", "Blocked", "Bạn đang đăng nhập trên thiết bị khác. Upload bị chặn."}},
         "Upload bị chặn",
         all},
        {"file: session check unreadable",
         [this] { service().reply("GET", paths::CHECK, ScriptedReply::html("<p>x</p>")); },
         false,
         {{"error", "Upload lỗi", ""}},
         "Upload thất bại",
         all},
        {"file: the chosen file is gone",
         [this] { dialogs_.next_open_file = (home() / "gone.png").string(); },
         false,
         {{"error", "Upload lỗi", ""}},
         "Upload thất bại",
         all},
        {"file: upload without reply",
         [this] { service().reply("POST", UPLOAD, dropped()); },
         false,
         {{"error", "Error uploading", ""}},
         "Upload thất bại",
         all},
        {"export: JSON instead of a document",
         [this] {
             // The box quotes only the first 200 characters of the reply: the opening {"detail": "
             // takes 12 of them, which leaves 188 of the 400 x's.
             service().reply(
                 "POST", EXPORT,
                 ScriptedReply::json(R"({"detail": ")" + std::string(400, 'x') + "\"}"));
         },
         true,
         {{"error", "Export failed", "Export failed 200: {\"detail\": \"" + std::string(188, 'x')}},
         "Export lỗi",
         {"login_btn", "snip_btn", "upload_btn", "copy_btn", "logout_btn"}},
        {"export: no reply",
         [this] { service().reply("POST", EXPORT, dropped()); },
         true,
         {{"error", "Error", ""}},
         "Export exception",
         {"login_btn", "snip_btn", "upload_btn", "copy_btn", "logout_btn"}},
        {"export: save dialog cancelled",
         [this] { dialogs_.next_save_file.clear(); },
         true,
         {},
         "Hủy lưu file",
         {"login_btn", "snip_btn", "upload_btn", "copy_btn", "logout_btn"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each row first tears that state down and
        // then builds a new one. The framework's own TearDown pairs with the last SetUp.
        TearDown();
        SetUp();
        const fs::path shot = picture("p.png", 40, 30);
        fake_snip_child(shot.string());
        dialogs_.next_open_file = shot.string();
        dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
        script_conversion();
        // Runs last, so that its replies and dialog answers replace the good ones set just above.
        c.script();
        // The fake records open and save dialogs in the same list; only message boxes count here.
        const auto message_boxes = [&] {
            std::vector<BoxCall> boxes;
            for (const BoxCall& call : dialogs_.calls())
                if (call.kind == "error" || call.kind == "warning" || call.kind == "info")
                    boxes.push_back(call);
            return boxes;
        };
        // The dialogs object belongs to the fixture and can still hold earlier boxes, so only
        // those added after this count are compared.
        const auto boxes_before = message_boxes().size();
        (c.snip ? app_->snip_btn : app_->upload_btn)->click();
        // The click has already changed the status and disabled a button, so this cannot hold
        // before the flow has run. Both parts are awaited together because they need not change in
        // the same step.
        ASSERT_TRUE(pump_until([&] {
            return status() == c.final_status && enabled_buttons() == c.enabled;
        })) << status();
        // Nothing more arrives afterwards.
        ASSERT_TRUE(settle());
        // A condition that is never true keeps events running for the full 200 ms, long enough for
        // a second box or a late status change to show itself.
        pump_until([] { return false; }, 200ms);
        EXPECT_EQ(status(), c.final_status);
        EXPECT_EQ(enabled_buttons(), c.enabled);
        std::vector<BoxCall> boxes = message_boxes();
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<long>(boxes_before));
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].kind, c.boxes[i].kind);
            EXPECT_EQ(boxes[i].title, c.boxes[i].title);
            // An empty expected text still demands that the box says something.
            if (!c.boxes[i].text.empty())
                EXPECT_EQ(boxes[i].text, c.boxes[i].text);
            else
                EXPECT_FALSE(boxes[i].text.empty());
        }
        // The snip flow hides the window for the overlay, so each way of failing has to bring it
        // back.
        EXPECT_FALSE(root_->isHidden());
    }
}

}  // namespace
}  // namespace snip::test

namespace snip::test {
namespace {

TEST_F(ConversionFlowTest, AFullCacheHitShowsTheTextAtOnceWithoutConversionOrExport) {
    const fs::path shot = picture("known.png", 60, 40);
    cache_knows(shot, "văn bản đã biết");
    fake_snip_child(shot.string());
    script_conversion();

    app_->snip_btn->click();
    // No saved status ever comes on this path, so the copy button becoming usable marks the end of
    // the flow.
    ASSERT_TRUE(pump_until([&] { return app_->copy_btn->isEnabled(); }));
    EXPECT_EQ(app_->converted_text, "văn bản đã biết");
    EXPECT_EQ(status(), "Đã lấy text từ bộ nhớ đệm ✅ (không tạo file Word)");
    EXPECT_TRUE(app_->snip_btn->isEnabled());
    // Gives a wrongly started upload or export time to reach the service before the checks that
    // none did.
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(service().requests_to(UPLOAD).empty());
    EXPECT_TRUE(service().requests_to(CONVERT).empty());
    EXPECT_TRUE(service().requests_to(EXPORT).empty());
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(ConversionFlowTest, ALogoutMidFlowStopsNothing) {
    dialogs_.next_open_file = picture("a.png", 50, 50).string();
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
    script_conversion();
    // Atomic because the test sets it while the service's reply handler is reading it in its loop.
    std::atomic<bool> release{false};
    service().reply_with("POST", UPLOAD, [&](const RecordedRequest&) {
        // The upload's reply is held until the logout is done. The limit of 10 seconds ends the
        // wait even if release is never set.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return ScriptedReply::json(R"({"status": "success", "session_id": "s"})");
    });
    service().reply("POST", CONVERT,
                    ScriptedReply::json(R"({"status": "success", "file": "giữa chừng"})"));
    app_->upload_btn->click();
    // Logged out while the upload is under way: every later step still runs, and each enables
    // what it always enables (the upload's end its button, the conversion's end copy and snip).
    ASSERT_TRUE(pump_until([&] { return !service().requests_to(UPLOAD).empty(); }));
    app_->logout_btn->click();
    // Checked with no events processed since the click, so the buttons go off at once and do not
    // wait for the service's reply to the logout.
    EXPECT_TRUE(enabled_buttons() == std::vector<std::string>{"login_btn"});
    // The logout has to be complete before the upload is let go; otherwise its status could arrive
    // after those of the later steps.
    ASSERT_TRUE(pump_until([&] { return status() == "🚪 Đã đăng xuất. Vui lòng đăng nhập lại."; }));
    release = true;

    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    EXPECT_EQ(app_->converted_text, "giữa chừng");
    // Of the buttons that the logout turned off, only logout_btn stays off, as no step of the flow
    // enables it.
    EXPECT_EQ(enabled_buttons(),
              (std::vector<std::string>{"login_btn", "snip_btn", "upload_btn", "copy_btn"}));
}

TEST_F(ConversionFlowTest, TwoFlowsAtOnceEachSaveTheirDocumentAndTheLastTextWins) {
    const fs::path shot = picture("snip.png", 30, 30);
    fake_snip_child(shot.string());
    dialogs_.next_open_file = picture("file.png", 40, 40).string();
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
    // The file name serves as session id, so each flow gets an id of its own whichever upload
    // arrives first.
    service().reply_with("POST", UPLOAD, [](const RecordedRequest& r) {
        return ScriptedReply::json(R"({"status": "success", "session_id": ")" +
                                   r.parts.at(0).file_name + "\"}");
    });
    // The snip's conversion ends first, the file's later.
    service().reply_sequence(
        "POST", CONVERT,
        {ScriptedReply::json(R"({"status": "success", "file": "first"})").after(100ms),
         ScriptedReply::json(R"({"status": "success", "file": "second"})").after(600ms)});
    ScriptedReply docx;
    docx.content_type = DOCX_TYPE;
    docx.body = "doc";
    service().reply("POST", EXPORT, docx);

    app_->snip_btn->click();
    app_->upload_btn->click();
    // The export request goes out before the file is written, so the second file needs a wait of
    // its own below.
    ASSERT_TRUE(pump_until([&] { return service().requests_to(EXPORT).size() == 2; }));
    ASSERT_TRUE(pump_until([&] { return fs::exists(desktop() / "mirelo(1).docx"); }));
    // The window holds a single text. The reply delayed by 600 ms arrives after the one delayed by
    // 100 ms and overwrites "first".
    EXPECT_EQ(app_->converted_text, "second");
    // Both flows are given the same path by the dialog: one takes the name, the other moves on to
    // (1), and a (2) would mean a third save.
    EXPECT_TRUE(fs::exists(desktop() / "mirelo.docx"));
    EXPECT_FALSE(fs::exists(desktop() / "mirelo(2).docx"));
}

TEST_F(ConversionFlowTest, CopyWithNothingToCopyOnlyWarns) {
    // Put there first so that an empty text copied over it would be noticed.
    dialogs_.set_clipboard_text("kept");
    // Enabled by hand, since there is no text yet and Qt ignores click() on a disabled button.
    app_->copy_btn->setEnabled(true);
    app_->copy_btn->click();
    EXPECT_EQ(dialogs_.clipboard(), "kept");
    EXPECT_EQ(
        dialogs_.calls(),
        (std::vector<BoxCall>{{"warning", "Chưa có dữ liệu", "Bạn cần Snip trước khi copy."}}));
}

// Lists the folder's own entries only, hidden ones included. A set compares the same whatever
// order the file system returns; a missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().u8string());
    return names;
}

// A Word export's bytes: every byte value, in a document large enough to arrive in many pieces.
std::string document_bytes() {
    // At 3 MiB the document is larger than both limits used below, a connection cut after 1 MiB
    // and a disk full at 256 KiB, so each of them strikes partway through.
    std::string bytes = "PK\x03\x04";
    for (int i = 0; bytes.size() < (3u << 20); ++i)
        bytes += static_cast<char>((i * 7919) & 0xff);
    return bytes;
}

TEST_F(ConversionFlowTest, AnExportLeavesExactlyTheDocumentOrNothingAtAll) {
    const std::string document = document_bytes();
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string final_status;
        // True if the document must appear as mirelo(1).docx; otherwise the Desktop must hold
        // nothing but the older document.
        bool saved;
    };
    const std::vector<Case> cases = {
        {"saved", [] {}, SAVED, true},
        {"connection cut mid-document",
         [this, document] {
             ScriptedReply cut;
             cut.body = document;
             cut.content_type = DOCX_TYPE;
             // One of the three MiB arrives under the right content type, so the flow can only
             // know from the broken transfer that the document is incomplete.
             cut.cut_after = 1u << 20;
             service().reply("POST", EXPORT, cut);
         },
         "Export exception", false},
        {"temporary folder full",
         [this] { full_disk_ = std::make_unique<ScopedFullDisk>(256u << 10); }, "Export exception",
         false},
        {"not a document",
         [this] { service().reply("POST", EXPORT, ScriptedReply::json(R"({"detail": "no"})")); },
         "Export lỗi", false},
        {"save dialog cancelled", [this] { dialogs_.next_save_file.clear(); }, "Hủy lưu file",
         false},
        {"destination folder gone",
         [this] { dialogs_.next_save_file = (home() / "gone" / "mirelo.docx").string(); },
         "Export exception", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const fs::path shot = picture("p.png", 40, 30);
        fake_snip_child(shot.string());
        // The Desktop is made anew for each case, because its whole listing is compared at the end
        // and a leftover mirelo(1).docx would push the next save to (2).
        fs::remove_all(desktop());
        fs::create_directory(desktop());
        std::ofstream(desktop() / "mirelo.docx") << "older document";
        dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
        script_conversion("text", document);
        c.script();
        // Taken just before the click, so that what the set-up itself has put there does not count
        // as left behind by the export.
        const std::set<std::string> temp_before = names_in(temp_folder());

        app_->snip_btn->click();
        // For the failures the whole status text is given as the prefix; only the saved case has a
        // path after it.
        ASSERT_TRUE(wait_for_status_prefix(c.final_status)) << status();
        // Ended before the checks and the next case. The fixture object lives through the manual
        // TearDown and SetUp, so the full disk would otherwise carry over.
        full_disk_.reset();

        std::set<std::string> expected = {"mirelo.docx"};
        if (c.saved) {
            expected.insert("mirelo(1).docx");
            EXPECT_EQ(file_bytes(desktop() / "mirelo(1).docx"), document);
        }
        EXPECT_EQ(names_in(desktop()), expected);
        EXPECT_EQ(file_bytes(desktop() / "mirelo.docx"), "older document");
        // Holds for the failures too: what had been written before a cut or a full disk must be
        // gone again.
        EXPECT_EQ(names_in(temp_folder()), temp_before);
    }
}

// Tests the file functions alone, without window or service. Both folders are created with the
// fixture object, before SetUp changes TMPDIR, so neither lies inside the other.
class SavedDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QDir::tempPath follows TMPDIR, so temporary files made by the code under test land in
        // temp_, where the tests can list them.
        saved_tmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", saved_tmp_); }

    QTemporaryDir folder_;
    QTemporaryDir temp_;
    QByteArray saved_tmp_;
    std::string at(const std::string& name) const {
        return QDir(folder_.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    // The single byte x is what later checks look for to see that an existing file was not
    // touched.
    void make(const std::string& name) const { std::ofstream(fs::u8path(at(name))) << "x"; }
};

TEST_F(SavedDocumentTest, UniquePathNumbersTakenNamesBeforeTheExtension) {
    // The number goes before the last dot of the name, so archive.tar.gz becomes
    // archive.tar(1).gz. Leading dots start no extension: .docx becomes .docx(1). A number already
    // in the asked name is not counted on: mirelo(1).docx becomes mirelo(1)(1).docx.
    struct Case {
        std::vector<std::string> existing;
        std::string asked;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "mirelo.docx", "mirelo.docx"},
        {{"mirelo.docx"}, "mirelo.docx", "mirelo(1).docx"},
        {{"mirelo.docx", "mirelo(1).docx"}, "mirelo.docx", "mirelo(2).docx"},
        {{"report"}, "report", "report(1)"},
        {{"mirelo(1).docx"}, "mirelo(1).docx", "mirelo(1)(1).docx"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar(1).gz"},
        {{".docx"}, ".docx", ".docx(1)"},
        {{"..docx"}, "..docx", "..docx(1)"},
        {{"tài liệu.docx"}, "tài liệu.docx", "tài liệu(1).docx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // This removes the folder itself along with its files, so it has to be created again
        // before the next names are put in.
        QDir(folder_.path()).removeRecursively();
        QDir().mkpath(folder_.path());
        for (const std::string& name : c.existing)
            make(name);
        EXPECT_EQ(app::get_unique_path(at(c.asked)), at(c.expected));
    }
    // A folder and a link that points nowhere both hold their name.
    QDir(folder_.path()).mkdir("taken.docx");
    EXPECT_EQ(app::get_unique_path(at("taken.docx")), at("taken(1).docx"));
    // A check that follows links would find no target and call this name free.
    fs::create_symlink(at("nowhere"), at("link.docx"));
    EXPECT_EQ(app::get_unique_path(at("link.docx")), at("link(1).docx"));
    // A dot in a folder name is no extension.
    QDir(folder_.path()).mkdir("v1.2");
    make("v1.2/notes");
    // Cutting at the last dot of the whole path would give v1(1).2/notes, inside a folder that
    // does not exist.
    EXPECT_EQ(app::get_unique_path(at("v1.2/notes")), at("v1.2/notes(1)"));
}

TEST_F(SavedDocumentTest, ANewFileIsWrittenWholeAndNothingIsEverReplaced) {
    const char raw[] = "PK\x03\x04\x00\xff";
    // Six bytes, with a zero among them, so writing that stopped at a zero would be caught.
    const std::string bytes(raw, sizeof raw - 1);
    // Each call gets a new source that stands at its start, because saving reads it to the end.
    // The result is the error text, empty on success.
    const auto save = [&](const std::string& name) {
        QBuffer source;
        source.setData(QByteArray::fromStdString(bytes));
        source.open(QIODevice::ReadOnly);
        return app::save_new_file(source, at(name));
    };
    EXPECT_EQ(save("new.docx"), "");
    EXPECT_EQ(file_bytes(at("new.docx")), bytes);

    make("there.docx");
    const std::string error = save("there.docx");
    EXPECT_NE(error.find("cannot create " + at("there.docx")), std::string::npos) << error;
    EXPECT_EQ(file_bytes(at("there.docx")), "x");
    fs::create_symlink(at("target.docx"), at("link.docx"));
    // The link's target does not exist. Writing through the link would create it, which the next
    // line rules out.
    EXPECT_NE(save("link.docx"), "");
    EXPECT_FALSE(fs::exists(at("target.docx")));
    // Missing folders are not created either: the listing at the end would show "no".
    EXPECT_NE(save("no/such/folder.docx"), "");
    {
        // Room for five of the six bytes: the file can be created and fails only while it is
        // written, which is why the message says "cannot write" and not "cannot create".
        ScopedFullDisk full(bytes.size() - 1);
        const std::string full_error = save("full.docx");
        EXPECT_NE(full_error.find("cannot write " + at("full.docx")), std::string::npos)
            << full_error;
    }
    // No temporary file is left beside the ones that failed.
    EXPECT_EQ(names_in(folder_.path().toStdString()),
              (std::set<std::string>{"link.docx", "new.docx", "there.docx"}));
}

TEST_F(SavedDocumentTest, APendingDocumentIsPrivateAndGoneWithItsObject) {
    const std::string temp = QDir::tempPath().toStdString();
    const std::set<std::string> before = names_in(temp);
    {
        // The inner block ends the document's life before the last check, which expects the
        // temporary folder to be as it was.
        app::PendingDocument document;
        EXPECT_EQ(names_in(temp), before);  // nothing on disk before the first byte
        EXPECT_EQ(document.write("PK\x03\x04"), "");
        // A large second piece after a small one: the pieces have to be joined in the order they
        // were written.
        EXPECT_EQ(document.write(std::string(3u << 20, '\x7f')), "");
        EXPECT_EQ(document.finish(), "");
        // Where the system allows it the file has no name at all; otherwise it is private.
        std::set<std::string> added = names_in(temp);
        for (const std::string& name : before)
            added.erase(name);
        EXPECT_LE(added.size(), 1u);
        for (const std::string& name : added) {
            const auto mode = fs::status(fs::path(temp) / name).permissions();
            // No permission bit may be set for the group or for others.
            EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        }

        EXPECT_EQ(document.save_as(at("a.docx")), "");
        EXPECT_EQ(document.save_as(at("b.docx")), "");  // the document stays until it goes
        // The second save holds all the bytes again, so the first neither moved the document away
        // nor left it standing at its end.
        EXPECT_EQ(file_bytes(at("b.docx")), "PK\x03\x04" + std::string(3u << 20, '\x7f'));
    }
    EXPECT_EQ(names_in(temp), before);
}

}  // namespace
}  // namespace snip::test

namespace snip::test {
namespace {

// A read-only picture must still be downscaled: the copy the upload rewrites is the user's own,
// writable and private, whatever the chosen file's mode. The mode is read while the upload is
// on the wire, as root too, for whom a read-only mode stops no rewrite.
TEST_F(ConversionFlowTest, AReadOnlyPictureIsUploadedDownscaledFromAPrivateWritableCopy) {
    const fs::path chosen = picture("chỉ đọc.png", 3000, 1200);
    // Mode 0444. A copy that took this mode along could not be rewritten by an ordinary user.
    fs::permissions(chosen, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string chosen_bytes = file_bytes(chosen);
    script_conversion();
    // The reply handler fills the list while the test runs on, so both sides take the lock.
    std::mutex mutex;
    std::vector<fs::perms> copy_modes;
    service().reply_with("POST", UPLOAD, [&](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        // The search goes into subfolders because the copy lies in a folder of its own, and it
        // runs now because the copy is deleted after the upload.
        for (const auto& entry : fs::recursive_directory_iterator(temp_folder()))
            if (entry.is_regular_file())
                copy_modes.push_back(entry.status().permissions());
        return ScriptedReply::json(R"({"status": "success", "session_id": "sid-1"})");
    });
    dialogs_.next_open_file = chosen.string();
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();

    app_->upload_btn->click();
    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());

    {
        std::lock_guard<std::mutex> lock(mutex);
        // Exactly one file may exist while the upload runs, so a second copy of the user's picture
        // left beside the first would fail here.
        ASSERT_EQ(copy_modes.size(), 1u);
        EXPECT_EQ(copy_modes[0], fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto uploads = service().requests_to(UPLOAD);
    ASSERT_EQ(uploads.size(), 1u);
    const std::string& sent_bytes = uploads[0].parts.at(0).content;
    const QImage sent = QImage::fromData(reinterpret_cast<const uchar*>(sent_bytes.data()),
                                         static_cast<int>(sent_bytes.size()), "PNG");
    // Halved from 3000 by 1200: had the rewrite failed, the picture would have arrived at full
    // size.
    EXPECT_EQ(sent.size(), QSize(1500, 600));
    EXPECT_EQ(uploads[0].parts[0].file_name, "chỉ đọc.png");
    EXPECT_EQ(file_bytes(chosen), chosen_bytes);
    EXPECT_EQ(fs::status(chosen).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(fs::is_empty(temp_folder()));
}

// An older file flow whose conversion fails while a newer one is under way shows its box, but
// leaves the newer flow's button and status alone; the newer flow ends as usual.
TEST_F(ConversionFlowTest, AnOlderFlowsFailureLeavesTheNewerFlowAlone) {
    script_conversion();
    // A request is recorded before its handler runs, so the first upload sees a count of one and
    // is answered at once. The second sees two and is held for 1.5 seconds.
    service().reply_with("POST", UPLOAD, [this](const RecordedRequest& r) {
        ScriptedReply reply = ScriptedReply::json(R"({"status": "success", "session_id": ")" +
                                                  r.parts.at(0).file_name + "\"}");
        if (service().requests_to(UPLOAD).size() > 1)
            reply.after(1500ms);
        return reply;
    });
    service().reply_sequence(
        "POST", CONVERT,
        {ScriptedReply::json(R"({"status": "fail"})").after(400ms),
         ScriptedReply::json(R"({"status": "success", "file": "văn bản mới"})")});
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();

    dialogs_.next_open_file = picture("older.png", 30, 30).string();
    app_->upload_btn->click();
    // The button comes back when the older upload ends, while its conversion still has its 400 ms
    // delay to run. The second click has to fall into that gap.
    ASSERT_TRUE(pump_until([&] { return app_->upload_btn->isEnabled(); }));
    dialogs_.next_open_file = picture("newer.png", 30, 30).string();
    app_->upload_btn->click();
    const std::string checking = "Đang kiểm tra session trước khi upload...";
    ASSERT_EQ(status(), checking);

    // The older flow's box is the sign that its failure was handled. The newer upload is still
    // waiting for its reply then, so the newer flow is in its first steps.
    ASSERT_TRUE(pump_until([&] {
        for (const BoxCall& call : dialogs_.calls())
            if (call.title == "Convert failed")
                return true;
        return false;
    }));
    // One more round of events, so that a change of status or button posted along with the box
    // would have taken effect before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), checking);
    EXPECT_FALSE(app_->upload_btn->isEnabled());
    // The older flow must not export after its failure, and the newer one has not come that far.
    EXPECT_TRUE(service().requests_to(EXPORT).empty());

    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());
    EXPECT_EQ(app_->converted_text, "văn bản mới");
    EXPECT_TRUE(app_->upload_btn->isEnabled());
    EXPECT_EQ(service().requests_to(UPLOAD).size(), 2u);
    const auto exports = service().requests_to(EXPORT);
    ASSERT_EQ(exports.size(), 1u);
    // The uploads return the file name as session id, so this shows that the one export belongs to
    // the newer flow.
    EXPECT_EQ(exports[0].body, "session_id=newer.png");
}

}  // namespace
}  // namespace snip::test
