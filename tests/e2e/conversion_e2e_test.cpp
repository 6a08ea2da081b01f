// The two ways from a picture to text and a Word file, through the real snip_app on a private
// X server against the test service, driven as a user would: a region of the screen snipped with
// the mouse, or a picture picked in the open dialog; the save dialog answered by typing into it;
// the text copied to the clipboard and read back from there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "built_in_service.h"
#include "desktop.h"
#include "local/plain_text.h"
#include "snip/screen_pattern.h"
#include "x11_probe.h"
#include "xdnd_drop.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace snip::test {
namespace {

namespace fs = std::filesystem;

const std::string TITLE = "Mirelo OCR/DOKRA V2";
const std::string UPLOAD = "/dokrav2/upload/";
const std::string EXPORT = "/dokrav2/export/";
const std::string SAVED = "Đã lưu: ";

const std::string SNIP_BUTTON = "📸 Kéo vùng chụp để chuyển đổi";
const std::string UPLOAD_BUTTON = "📂 Upload Ảnh/PDF để chuyển đổi";
const std::string COPY_BUTTON = "📋 Copy text thô (Markdown)";

// What the conversion delivers: Markdown with Vietnamese letters, an emoji and line breaks.
const std::string TEXT = "# Kết quả\n\nDòng một: chữ có dấu ✅\n\n| a | b |\n|---|---|\n";

// The picture the user picks, and where the Word file goes in that run: letters beyond ASCII
// in both, typed into the dialogs.
const std::string PICKED = "ảnh chụp màn hình.png";
const std::string DOCUMENTS = "Tài liệu";
const std::string DOCUMENT = "kết quả";

std::string document_bytes() {
    std::string bytes = "PK\x03\x04";
    for (int b = 0; b < 256; ++b)
        bytes.push_back(char(b));
    return bytes + "word/document.xml\r\n\x1a";
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

QImage png_image(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG");
}

class ConversionEndToEnd : public ::testing::Test {
protected:
    ConversionEndToEnd() : desktop_(PICKED + DOCUMENTS + DOCUMENT) {}

    void SetUp() override {
        service_->reply("POST", "/users/api/login/",
                        ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=e2e; Path=/"));
        service_->reply("GET", "/users/api/check_session/",
                        ScriptedReply::json(R"({"status": "ok"})"));
        service_->reply("GET", "/accounts/login/", ScriptedReply::html("<html>login</html>"));
        service_->reply("GET", "/dokrav2/api/quota/",
                        ScriptedReply::json(R"({"status": "ok", "used_total": 12,
                                                "max_total_pages": 100, "remaining_total": 88})"));
        service_->reply("POST", "/users/api/logout/", ScriptedReply::json(R"({"status": "ok"})"));
        service_->reply("POST", UPLOAD,
                        ScriptedReply::json(R"({"status": "success", "session_id": "sid-e2e"})"));
        service_->reply("POST", "/dokrav2/convert/",
                        ScriptedReply::json(R"({"status": "pending", "task_id": "t1"})"));
        service_->reply(
            "GET", "/dokrav2/result/t1/",
            ScriptedReply::json(nlohmann::json{{"status", "success"}, {"text", TEXT}}.dump()));
        ScriptedReply document;
        document.body = document_bytes();
        document.content_type =
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        service_->reply("POST", EXPORT, document);
    }

    // Starts the program and logs in with the mouse and the keyboard; `before_login` runs once
    // the window shows.
    void start_and_log_in(const std::string& program = SNIP_E2E_APP,
                          const std::function<void()>& before_login = {}) {
        window_ = desktop_.start(program, TITLE);
        ASSERT_TRUE(window_) << "the main window did not appear";
        if (before_login)
            before_login();
        ASSERT_TRUE(desktop_.focus(*window_));
        ASSERT_TRUE(desktop_.click("text"));  // the user name
        ASSERT_TRUE(desktop_.type("0901234567"));
        ASSERT_TRUE(desktop_.click("password text"));
        ASSERT_TRUE(desktop_.type("s3cret"));
        ASSERT_TRUE(desktop_.click("push button", "🔐 Đăng nhập"));
        ASSERT_TRUE(
            wait_until([&] { return !service_->requests_to("/dokrav2/api/quota/").empty(); }, 60s))
            << "no login";
    }

    // The one upload the service received: its one file part, a PNG.
    RecordedPart uploaded_picture() {
        EXPECT_TRUE(wait_until([&] { return !service_->requests_to(UPLOAD).empty(); }, 60s))
            << "nothing uploaded";
        const auto uploads = service_->requests_to(UPLOAD);
        if (uploads.size() != 1 || uploads[0].parts.size() != 1) {
            ADD_FAILURE() << uploads.size() << " uploads, not one upload of one file";
            return {};
        }
        const RecordedPart& part = uploads[0].parts[0];
        EXPECT_EQ(part.name, "pdf_file");
        EXPECT_EQ(part.content_type, "image/png");
        return part;
    }

    // The save dialog appears once the text has arrived: `answer` typed into its file-name
    // field (nothing: the proposed name taken as it is), then Return; the document lands at
    // `expected` and the status line says so.
    void save(const std::string& answer, const fs::path& expected) {
        const auto dialog = desktop_.wait_for_window("Save As", 60s);
        ASSERT_TRUE(dialog) << "no save dialog";
        ASSERT_TRUE(desktop_.focus(*dialog));
        if (!answer.empty()) {
            ASSERT_TRUE(desktop_.key("ctrl+a"));
            ASSERT_TRUE(desktop_.type(answer));
        }
        ASSERT_TRUE(desktop_.key("Return"));
        EXPECT_TRUE(desktop_.wait_for_widget("label", SAVED + expected.u8string(), 60s))
            << "the status line never said " << SAVED << expected.u8string();
        EXPECT_EQ(file_bytes(expected), document_bytes());
        const auto exports = service_->requests_to(EXPORT);
        ASSERT_EQ(exports.size(), 1u);
        EXPECT_EQ(exports[0].body, "session_id=sid-e2e");
    }

    // The copy button puts the text on the clipboard; its box goes with a key press.
    void copy() {
        ASSERT_TRUE(desktop_.click("push button", COPY_BUTTON));
        const auto box = desktop_.wait_for_window("Đã copy", 60s);
        ASSERT_TRUE(box) << "no box after the copy";
        EXPECT_EQ(desktop_.clipboard(), TEXT);
        ASSERT_TRUE(desktop_.focus(*box));
        ASSERT_TRUE(desktop_.key("Return"));
        EXPECT_TRUE(desktop_.wait_until_closed(*box, "Đã copy", 30s));
    }

    // Closing the window logs out and ends the program normally.
    void close() {
        send_close_request(desktop_.display(), *window_);
        EXPECT_EQ(desktop_.wait_for_exit(60s), 0);
        const auto all = service_->requests();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().path, "/users/api/logout/");
    }

    // The child the program keeps waiting after a login.
    pid_t waiting_child() {
        std::vector<pid_t> waiting;
        EXPECT_TRUE(wait_until(
            [&] {
                waiting = desktop_.children_with("--standby");
                return waiting.size() == 1;
            },
            30s));
        return waiting.empty() ? -1 : waiting[0];
    }

    BuiltInService service_;
    Desktop desktop_;
    std::optional<unsigned long> window_;
};

TEST_F(ConversionEndToEnd, SnippedRegionBecomesTextAndADocumentBesideTheExistingOne) {
    const fs::path older = desktop_.home() / "Desktop" / "mirelo.docx";
    std::ofstream(older) << "older document";
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());

    ASSERT_TRUE(desktop_.click("push button", SNIP_BUTTON));
    ASSERT_TRUE(desktop_.wait_for_window_of_child(60s)) << "the snip overlay did not appear";
    // Left of the main window, which is hidden while the user snips anyway.
    const QRect area(QPoint(40, 30), QPoint(239, 149));  // the drag ends outside the area
    ASSERT_TRUE(desktop_.drag(area.topLeft(), area.bottomRight() + QPoint(1, 1)));

    const QImage sent = png_image(uploaded_picture().content);
    ASSERT_EQ(sent.size(), area.size());
    int wrong = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            wrong += (sent.pixel(x, y) | 0xff000000) !=
                     (pattern_colour(area.x() + x, area.y() + y) | 0xff000000);
    EXPECT_EQ(wrong, 0) << "pixels that are not the screen's";

    // The proposed name is taken; the file that holds it stays, the new one goes beside it.
    ASSERT_NO_FATAL_FAILURE(save({}, desktop_.home() / "Desktop" / "mirelo(1).docx"));
    EXPECT_EQ(file_bytes(older), "older document");
    ASSERT_NO_FATAL_FAILURE(copy());
    close();
}

TEST_F(ConversionEndToEnd, PickedLargePictureIsSentDownscaledUnderItsNameAndStaysUnchanged) {
    // Wider than 1500 pixels; left half and right half of different colours.
    QImage picture(2400, 1000, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = picture.width() / 2; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(30, 90, 220));
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&encoded, "PNG"));
    const fs::path pictures = desktop_.home() / "Pictures";
    fs::create_directories(pictures);
    const fs::path picked = pictures / fs::u8path(PICKED);
    std::ofstream(picked, std::ios::binary) << encoded.data().toStdString();
    const std::string picked_bytes = file_bytes(picked);
    fs::create_directories(desktop_.home() / fs::u8path(DOCUMENTS));
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());

    ASSERT_TRUE(desktop_.click("push button", UPLOAD_BUTTON));
    const auto dialog = desktop_.wait_for_window("Chọn file ảnh hoặc PDF", 60s);
    ASSERT_TRUE(dialog) << "no open dialog";
    ASSERT_TRUE(desktop_.focus(*dialog));
    ASSERT_TRUE(desktop_.type(picked.u8string()));
    ASSERT_TRUE(desktop_.key("Return"));

    const RecordedPart part = uploaded_picture();
    EXPECT_EQ(part.file_name, PICKED);
    const QImage sent = png_image(part.content);
    ASSERT_EQ(sent.size(), QSize(1500, 625));
    EXPECT_TRUE(near_colour(sent.pixel(300, 300), qRgb(200, 40, 40)));
    EXPECT_TRUE(near_colour(sent.pixel(1200, 300), qRgb(30, 90, 220)));

    // No suffix typed: the dialog adds it.
    const fs::path typed = desktop_.home() / fs::u8path(DOCUMENTS) / fs::u8path(DOCUMENT);
    ASSERT_NO_FATAL_FAILURE(save(typed.u8string(), fs::u8path(typed.u8string() + ".docx")));
    EXPECT_EQ(file_bytes(picked), picked_bytes);
    // The copy that was uploaded has gone with its folder.
    EXPECT_TRUE(fs::is_empty(desktop_.temp_folder()));
    ASSERT_NO_FATAL_FAILURE(copy());
    close();
}

// A picture copied in another program (a screenshot tool, a browser's "Copy image") and
// pasted into the window with Ctrl+V: the service gets exactly its pixels, and its text comes
// back to the window as after the upload button.
TEST_F(ConversionEndToEnd, APictureOnTheClipboardIsPastedWithCtrlV) {
    QImage picture(173, 91, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x ^ y) % 256, 40 + y));
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&encoded, "PNG"));
    ASSERT_TRUE(desktop_.put_on_clipboard("image/png", encoded.data().toStdString()));
    fs::create_directories(desktop_.home() / fs::u8path(DOCUMENTS));
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());

    ASSERT_TRUE(desktop_.focus(*window_));
    ASSERT_TRUE(desktop_.key("ctrl+v"));
    const RecordedPart part = uploaded_picture();
    EXPECT_EQ(part.file_name.rfind("clipboard_", 0), 0u) << part.file_name;
    EXPECT_EQ(png_image(part.content).convertToFormat(QImage::Format_ARGB32), picture);

    const fs::path typed = desktop_.home() / fs::u8path(DOCUMENTS) / fs::u8path(DOCUMENT);
    ASSERT_NO_FATAL_FAILURE(save(typed.u8string(), fs::u8path(typed.u8string() + ".docx")));
    EXPECT_TRUE(fs::is_empty(desktop_.temp_folder()));
    ASSERT_NO_FATAL_FAILURE(copy());
    close();
}

// A file dragged from a file manager and dropped on the window: another program's XDND drop,
// taken as a copy, and the file goes as if picked in the open dialog.
TEST_F(ConversionEndToEnd, AFileDroppedOnTheWindowGoesAsIfPicked) {
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(20, 160, 90));
    const fs::path pictures = desktop_.home() / "Pictures";
    fs::create_directories(pictures);
    const fs::path dropped = pictures / fs::u8path(PICKED);
    ASSERT_TRUE(picture.save(QString::fromStdString(dropped.u8string()), "PNG"));
    const std::string dropped_bytes = file_bytes(dropped);
    fs::create_directories(desktop_.home() / fs::u8path(DOCUMENTS));
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());

    const auto button = desktop_.widget("push button", UPLOAD_BUTTON);
    ASSERT_TRUE(button) << "no upload button";
    const std::string uri_list =
        QUrl::fromLocalFile(QString::fromStdString(dropped.u8string())).toEncoded().toStdString() +
        "\r\n";
    const DropOutcome drop = xdnd_drop(desktop_.display(), *window_, button->center().x(),
                                       button->center().y(), uri_list, 30000);
    EXPECT_TRUE(drop.accepted) << drop.failure;
    EXPECT_TRUE(drop.finished) << drop.failure;
    EXPECT_EQ(drop.action, "XdndActionCopy");

    const RecordedPart part = uploaded_picture();
    EXPECT_EQ(part.file_name, PICKED);
    EXPECT_EQ(part.content, dropped_bytes);
    const fs::path typed = desktop_.home() / fs::u8path(DOCUMENTS) / fs::u8path(DOCUMENT);
    ASSERT_NO_FATAL_FAILURE(save(typed.u8string(), fs::u8path(typed.u8string() + ".docx")));
    EXPECT_EQ(file_bytes(dropped), dropped_bytes);
    EXPECT_TRUE(fs::is_empty(desktop_.temp_folder()));
    close();
}

// A quick snip asked for from a terminal while the program runs: the running one snips, its text
// lands on the clipboard with a notification and without the Word export; Esc cancels the next
// one; a plain start only brings the running window forward.
TEST_F(ConversionEndToEnd, SnipFromTheCommandLineCopiesTheTextAndNotifies) {
    ASSERT_TRUE(desktop_.start_notification_service());
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());

    EXPECT_EQ(desktop_.run_again(SNIP_E2E_APP, {"--snip"}), 0);
    ASSERT_TRUE(desktop_.wait_for_window_of_child(60s)) << "the running program did not snip";
    ASSERT_TRUE(desktop_.drag({40, 30}, {240, 150}));
    EXPECT_TRUE(wait_until([&] { return desktop_.clipboard() == TEXT; }, 60s))
        << "the text did not reach the clipboard";
    ASSERT_TRUE(wait_until([&] { return !desktop_.notifications().empty(); }, 30s))
        << "no notification";
    const auto notified = nlohmann::json::parse(desktop_.notifications().at(0));
    EXPECT_EQ(notified["summary"], "Mirelo OCR");
    EXPECT_EQ(notified["body"],
              "Đã copy vào clipboard: # Kết quả Dòng một: chữ có dấu ✅ | a | b | "
              "|---|---|");
    EXPECT_TRUE(desktop_.wait_for_widget("label", "Đã copy text vào clipboard ✅", 30s));
    EXPECT_TRUE(service_->requests_to(EXPORT).empty());

    EXPECT_EQ(desktop_.run_again(SNIP_E2E_APP, {"--snip"}), 0);
    ASSERT_TRUE(desktop_.wait_for_window_of_child(60s));
    ASSERT_TRUE(desktop_.key("Escape"));
    EXPECT_TRUE(desktop_.wait_for_widget("label", "Đã hủy snip", 30s));
    EXPECT_EQ(service_->requests_to(UPLOAD).size(), 1u);
    EXPECT_EQ(desktop_.notifications().size(), 1u);

    EXPECT_EQ(desktop_.run_again(SNIP_E2E_APP, {}), 0);
    EXPECT_EQ(desktop_.program().state(), QProcess::Running);
    close();
}

// The first start with --snip: nobody is logged in yet, so the window asks for a login.
TEST_F(ConversionEndToEnd, SnipAtStartAsksForALogin) {
    window_ = desktop_.start(SNIP_E2E_APP, TITLE, {"--snip"});
    ASSERT_TRUE(window_) << "the main window did not appear";
    EXPECT_TRUE(desktop_.wait_for_widget("label", "Vui lòng đăng nhập để chụp nhanh.", 30s));
    EXPECT_TRUE(desktop_.wait_for_widget("push button", "🔐 Đăng nhập", 30s));
    EXPECT_TRUE(service_->requests().empty());
    close();
}

// The global shortcut, pressed while the window does not have the focus, with every state of
// the lock keys: each press brings up the overlay (Esc ends it); the last one's snip reaches the
// clipboard.
TEST_F(ConversionEndToEnd, ShortcutStartsAQuickSnipWhateverTheLockKeys) {
    ASSERT_TRUE(desktop_.start_notification_service());
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    const auto overlay_gone = [&] {
        return wait_until([&] { return !desktop_.wait_for_window_of_child(0ms); }, 30s);
    };
    for (const QStringList& locks :
         {QStringList{}, QStringList{"Caps_Lock"}, QStringList{"Num_Lock"},
          QStringList{"Caps_Lock", "Num_Lock"}}) {
        SCOPED_TRACE(locks.join(" ").toStdString());
        ASSERT_TRUE(desktop_.xdotool(QStringList{"key"} + locks + QStringList{"ctrl+alt+s"}));
        EXPECT_TRUE(desktop_.wait_for_window_of_child(30s)) << "no overlay";
        ASSERT_TRUE(desktop_.key("Escape"));
        EXPECT_TRUE(overlay_gone());
        // The overlay's window goes before the program has heard that its child ended; until
        // then a snip is still under way and the next press starts nothing.
        EXPECT_TRUE(desktop_.wait_for_widget("push button", SNIP_BUTTON, 30s));
        if (!locks.isEmpty()) {
            ASSERT_TRUE(desktop_.xdotool(QStringList{"key"} + locks));  // off again
        }
    }
    EXPECT_TRUE(service_->requests_to(UPLOAD).empty());

    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    ASSERT_TRUE(desktop_.wait_for_window_of_child(30s));
    ASSERT_TRUE(desktop_.drag({40, 30}, {240, 150}));
    EXPECT_TRUE(wait_until([&] { return desktop_.clipboard() == TEXT; }, 60s));
    EXPECT_TRUE(wait_until([&] { return desktop_.notifications().size() == 1; }, 30s));
    EXPECT_TRUE(service_->requests_to(EXPORT).empty());
    close();
}

// The overlay comes from a child started at the login, which waits off the screen until it is
// told to show; once the snip has ended the next one waits, and the logout ends it.
TEST_F(ConversionEndToEnd, SnipComesFromAChildStartedAheadThatTheLogoutEnds) {
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    std::vector<pid_t> waiting;
    const auto one_waits = [&] {
        waiting = desktop_.children_with("--standby");
        return waiting.size() == 1;
    };
    ASSERT_TRUE(wait_until(one_waits, 30s));
    const pid_t first = waiting[0];
    EXPECT_FALSE(desktop_.wait_for_window_of_child(0ms)) << "a waiting child shows nothing";

    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    EXPECT_TRUE(wait_until([&] { return desktop_.shows_window_of(first); }, 30s));
    ASSERT_TRUE(desktop_.key("Escape"));
    EXPECT_TRUE(desktop_.wait_for_widget("push button", SNIP_BUTTON, 30s));
    EXPECT_TRUE(wait_until([&] { return one_waits() && waiting[0] != first; }, 30s));

    ASSERT_TRUE(desktop_.click("push button", "🚪 Đăng xuất"));
    EXPECT_TRUE(wait_until([&] { return desktop_.children_with("--standby").empty(); }, 30s));
    close();
}

// Gone, or ended and not yet waited for (a zombie has no command line).
bool ended(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    return !file || file.peek() == std::ifstream::traits_type::eof();
}

// The waiting child reads the end of its input when the program ends, whichever way it ends, and
// ends too: nothing is left behind.
TEST_F(ConversionEndToEnd, TheWaitingChildEndsWithTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    const pid_t waiting = waiting_child();
    ASSERT_GT(waiting, 0);
    close();
    EXPECT_TRUE(wait_until([&] { return ended(waiting); }, 30s));
}

// Killed while the user snips, the program takes the overlay with it: the child goes from the
// screen and leaves no picture behind.
TEST_F(ConversionEndToEnd, TheOverlayEndsWhenTheProgramIsKilled) {
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    const pid_t child = waiting_child();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    ASSERT_TRUE(wait_until([&] { return desktop_.shows_window_of(child); }, 30s));
    ASSERT_EQ(::kill(pid_t(desktop_.program().processId()), SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return ended(child); }, 30s)) << "the overlay outlived it";
    EXPECT_TRUE(wait_until([&] { return !desktop_.shows_window_of(child); }, 30s));
    // A drag now would have made a picture, had the overlay stayed.
    ASSERT_TRUE(desktop_.drag({40, 30}, {240, 150}));
    EXPECT_TRUE(fs::is_empty(desktop_.temp_folder()));
}

// A package upgrade puts a new file where the program's was: the running program still snips,
// with children of its own running image, not whatever the file now holds.
TEST_F(ConversionEndToEnd, SnipsGoOnAfterTheProgramsFileIsReplaced) {
    const fs::path installed = desktop_.home() / "bin" / "snip_app";
    fs::create_directories(installed.parent_path());
    fs::copy_file(SNIP_E2E_APP, installed);
    const auto upgrade = [&] {
        const fs::path next = installed.string() + ".new";
        std::ofstream(next) << "#!/bin/sh\necho 'not the running program' >&2\nexit 3\n";
        fs::permissions(next, fs::perms::owner_all);
        fs::rename(next, installed);
    };
    ASSERT_NO_FATAL_FAILURE(start_and_log_in(installed.string(), upgrade));

    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    ASSERT_TRUE(desktop_.wait_for_window_of_child(30s)) << "no overlay after the upgrade";
    ASSERT_TRUE(desktop_.drag({40, 30}, {240, 150}));
    EXPECT_EQ(png_image(uploaded_picture().content).size(), QSize(200, 120));
    close();
}

// One descriptor of a process: what it points at, and the object itself.
struct Held {
    std::string target;
    dev_t device = 0;
    ino_t inode = 0;
};

std::map<int, Held> descriptors_of(pid_t pid) {
    std::map<int, Held> held;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        Held one;
        one.target = fs::read_symlink(entry.path(), error).string();
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0) {
            one.device = status.st_dev;
            one.inode = status.st_ino;
        }
        held[std::stoi(entry.path().filename().string())] = one;
    }
    return held;
}

// The inodes of every TCP socket on the machine ("socket:[inode]" in a descriptor's target).
std::set<std::string> tcp_sockets() {
    std::set<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            found.insert("socket:[" + field + "]");
        }
    }
    return found;
}

// While the program holds its connection to the service, the snip child it keeps waiting holds
// only its standard streams, pipes from the program, and what it opened itself (its display
// connection): none of the program's descriptors, no TCP connection at all.
TEST_F(ConversionEndToEnd, TheSnipChildHoldsNoDescriptorOfTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    const pid_t child = waiting_child();
    ASSERT_GT(child, 0);
    const auto program = descriptors_of(pid_t(desktop_.program().processId()));
    const auto childs = descriptors_of(child);
    const std::set<std::string> tcp = tcp_sockets();
    int connections = 0;
    for (const auto& [descriptor, held] : program)
        connections += tcp.count(held.target);
    ASSERT_GT(connections, 0) << "the program holds no connection to the service";

    for (const int standard : {0, 1, 2}) {
        ASSERT_TRUE(childs.count(standard));
        EXPECT_EQ(childs.at(standard).target.rfind("pipe:", 0), 0u) << childs.at(standard).target;
    }
    for (const auto& [descriptor, held] : childs) {
        SCOPED_TRACE("the child's descriptor " + std::to_string(descriptor) + ": " + held.target);
        EXPECT_EQ(tcp.count(held.target), 0u);
        // Every event descriptor is the same anonymous inode, whoever opened it.
        if (descriptor <= 2 || held.target.rfind("anon_inode:", 0) == 0)
            continue;
        for (const auto& [ours, what] : program)
            EXPECT_FALSE(what.device == held.device && what.inode == held.inode)
                << "also the program's descriptor " << ours;
    }
    close();
}

// Another program holds the combination: the window names it in the status line.
TEST_F(ConversionEndToEnd, ShortcutHeldByAnotherProgramIsNamedInTheStatusLine) {
    Display* other = XOpenDisplay(desktop_.display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_s), ControlMask | Mod1Mask, DefaultRootWindow(other),
             True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    window_ = desktop_.start(SNIP_E2E_APP, TITLE);
    ASSERT_TRUE(window_);
    EXPECT_TRUE(desktop_.wait_for_widget(
        "label", "Phím tắt Ctrl+Alt+S đang được chương trình khác dùng.", 30s));
    close();
    XCloseDisplay(other);
}

// The settings file names a key without a modifier: the program takes the default instead, which
// the status line says, and leaves the key to whatever has the focus.
TEST_F(ConversionEndToEnd, AStoredKeyWithoutModifierGivesWayToTheDefault) {
    const fs::path folder = desktop_.home() / ".config" / "snip_app";
    fs::create_directories(folder);
    std::ofstream(folder / "snip_app.conf") << "[quick_snip]\nshortcut=A\n";
    window_ = desktop_.start(SNIP_E2E_APP, TITLE);
    ASSERT_TRUE(window_);
    EXPECT_TRUE(desktop_.wait_for_widget(
        "label",
        "Phím tắt A cần có Ctrl, Alt hoặc phím logo; chỉ Print, Pause và F1–F24 được dùng một "
        "mình. Đang dùng Ctrl+Alt+S.",
        30s));
    // Nobody is logged in: the quick snip asks for a login.
    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    EXPECT_TRUE(desktop_.wait_for_widget("label", "Vui lòng đăng nhập để chụp nhanh.", 30s))
        << "the default is not the shortcut";
    close();
}

// Started by the desktop at login under a tray host: the tray icon shows that it runs and no
// window of it is mapped; the desktop starting it again changes nothing, and a start from the
// menu brings the window forward.
TEST_F(ConversionEndToEnd, BackgroundStartShowsOnlyTheTrayIcon) {
    ASSERT_TRUE(desktop_.start_tray_host()) << "trayer did not start";
    ASSERT_TRUE(desktop_.launch(SNIP_E2E_APP, {"--background"}));
    ASSERT_TRUE(desktop_.tray_icon(60s)) << "no icon in the tray";
    // Handed over and answered: the running one's event loop has been through its start.
    EXPECT_EQ(desktop_.run_again(SNIP_E2E_APP, {"--background"}), 0);
    EXPECT_FALSE(desktop_.shows_window_of(desktop_.program().processId()))
        << "the window was mapped";
    EXPECT_TRUE(service_->requests().empty()) << "logged in without being asked to";

    EXPECT_EQ(desktop_.run_again(SNIP_E2E_APP, {}), 0);
    window_ = desktop_.attach(TITLE, 60s);
    ASSERT_TRUE(window_) << "a plain start did not bring the window";
    EXPECT_TRUE(desktop_.wait_for_widget("push button", "🔐 Đăng nhập", 30s));
    close();
}

// The login at start, in the desktop's --background start under a tray host: the remembered
// login (kept by an earlier run's login) is logged in without any window, and the shortcut's
// quick snip works at once. A password changed on the service since brings the window with
// the reason instead.
TEST_F(ConversionEndToEnd, AutomaticLoginAtTheDesktopsStart) {
    ASSERT_TRUE(desktop_.start_tray_host()) << "trayer did not start";
    ASSERT_TRUE(desktop_.start_keyring()) << "gnome-keyring did not start";
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    close();
    fs::create_directories(desktop_.home() / ".config" / "snip_app");
    std::ofstream(desktop_.home() / ".config" / "snip_app" / "snip_app.conf")
        << "[start]\nauto_login=true\n";

    const auto logins = [&] { return service_->requests_to("/users/api/login/").size(); };
    ASSERT_EQ(logins(), 1u);
    ASSERT_TRUE(desktop_.launch(SNIP_E2E_APP, {"--background"}));
    ASSERT_TRUE(desktop_.tray_icon(60s)) << "no icon in the tray";
    ASSERT_TRUE(
        wait_until([&] { return service_->requests_to("/dokrav2/api/quota/").size() == 2; }, 60s))
        << "not logged in at start: " << logins() << " logins";
    const auto second = service_->requests_to("/users/api/login/").at(1);
    EXPECT_EQ(second.body, R"({"username":"0901234567","password":"s3cret"})");
    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    ASSERT_TRUE(desktop_.wait_for_window_of_child(30s)) << "no overlay";
    ASSERT_TRUE(desktop_.drag({40, 30}, {240, 150}));
    EXPECT_TRUE(wait_until([&] { return desktop_.clipboard() == TEXT; }, 60s))
        << "the text did not reach the clipboard";
    EXPECT_FALSE(desktop_.shows_window_of(desktop_.program().processId()))
        << "the window was mapped";
    EXPECT_EQ(desktop_.run_again(SNIP_E2E_APP, {}), 0);
    window_ = desktop_.attach(TITLE, 60s);
    ASSERT_TRUE(window_) << "a plain start did not bring the window";
    close();

    service_->reply("POST", "/users/api/login/",
                    ScriptedReply::json(R"({"status": "error", "message": "Sai mật khẩu"})"));
    ASSERT_TRUE(desktop_.launch(SNIP_E2E_APP, {"--background"}));
    window_ = desktop_.attach(TITLE, 60s);
    ASSERT_TRUE(window_) << "the refused login did not bring the window";
    EXPECT_TRUE(
        desktop_.wait_for_widget("label", "❌ Không tự động đăng nhập được: Sai mật khẩu", 30s));
    EXPECT_TRUE(desktop_.wait_for_widget("push button", "🔐 Đăng nhập", 30s));
    EXPECT_EQ(logins(), 3u);
    close();
}

// Under a tray host: the tray's menu is on the accessibility bus with its Vietnamese names, and its
// "Cài đặt..." opens the settings (as Ctrl+, does in the window), whose choices are there by name
// too. Plain text chosen and no notification service: the quick snip's plain text reaches the
// clipboard and the status line. Kept in the tray, closing the window only hides it, and the tray's
// "Thoát" ends the program with the logout.
TEST_F(ConversionEndToEnd, TrayMenuOpensTheSettingsWhoseChoicesTakeEffectAtOnce) {
    ASSERT_TRUE(desktop_.start_tray_host()) << "trayer did not start";
    ASSERT_NO_FATAL_FAILURE(start_and_log_in());
    const std::optional<QRect> icon = desktop_.tray_icon(60s);
    ASSERT_TRUE(icon) << "no icon in the tray";
    const auto menu = [&] {
        const std::vector<Desktop::MenuItem> items = desktop_.popup_menu([&] {
            return desktop_.xdotool({"mousemove", QString::number(icon->center().x()),
                                     QString::number(icon->center().y()), "click", "3"});
        });
        std::vector<std::string> names;
        for (const Desktop::MenuItem& item : items)
            names.push_back(item.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Chụp vùng màn hình", "Upload Ảnh/PDF...",
                                                   "Nhận dạng ảnh trong clipboard", "Lịch sử",
                                                   "Hiện cửa sổ", "Cài đặt...", "Thoát"}));
        return items;
    };
    const auto choose = [&](const std::vector<Desktop::MenuItem>& items, const std::string& name) {
        for (const Desktop::MenuItem& item : items)
            if (item.name == name)
                return desktop_.xdotool({"mousemove", QString::number(item.box.center().x()),
                                         QString::number(item.box.center().y()), "click", "1"});
        return false;
    };

    // The window's own way in first.
    ASSERT_TRUE(desktop_.focus(*window_));
    ASSERT_TRUE(desktop_.key("ctrl+comma"));
    const auto settings = desktop_.wait_for_window("Cài đặt", 30s);
    ASSERT_TRUE(settings) << "Ctrl+, opened no settings";
    ASSERT_TRUE(desktop_.click("push button", "Đóng"));
    ASSERT_TRUE(desktop_.wait_until_closed(*settings, "Cài đặt", 30s));

    ASSERT_TRUE(choose(menu(), "Cài đặt..."));
    ASSERT_TRUE(desktop_.wait_for_window("Cài đặt", 30s)) << "no settings dialog";
    EXPECT_TRUE(desktop_.wait_for_widget("label", "Phím tắt chụp nhanh:", 30s));
    EXPECT_TRUE(desktop_.wait_for_widget("label", "Chụp nhanh copy:", 30s));
    ASSERT_TRUE(desktop_.click("radio button", "Text thường"));
    ASSERT_TRUE(desktop_.click("check box", "Giữ chương trình trong khay khi đóng cửa sổ"));
    EXPECT_TRUE(desktop_.wait_for_widget("radio button", "Markdown", 30s));
    ASSERT_TRUE(desktop_.click("push button", "Đóng"));
    EXPECT_TRUE(wait_until(
        [&] {
            std::ifstream stored(desktop_.home() / ".config" / "snip_app" / "snip_app.conf");
            std::stringstream text;
            text << stored.rdbuf();
            return text.str().find("copy=plain_text") != std::string::npos &&
                   text.str().find("keep_in_tray=true") != std::string::npos;
        },
        30s))
        << "the choices were not stored";

    const std::string plain = local::plain_text_from_markdown(TEXT);
    ASSERT_NE(plain, TEXT);
    ASSERT_TRUE(desktop_.key("ctrl+alt+s"));
    ASSERT_TRUE(desktop_.wait_for_window_of_child(30s)) << "no overlay";
    ASSERT_TRUE(desktop_.drag({40, 30}, {240, 150}));
    EXPECT_TRUE(wait_until([&] { return desktop_.clipboard() == plain; }, 60s))
        << "the plain text did not reach the clipboard";
    // Without a notification service the status line carries the notification's text.
    EXPECT_TRUE(desktop_.wait_for_widget(
        "label",
        "Đã copy vào clipboard: " + QString::fromStdString(plain).simplified().toStdString(), 30s));

    send_close_request(desktop_.display(), *window_);
    EXPECT_TRUE(desktop_.wait_until_closed(*window_, TITLE, 30s));
    EXPECT_FALSE(desktop_.wait_for_exit(2s)) << "closing ended the program kept in the tray";
    EXPECT_TRUE(service_->requests_to("/users/api/logout/").empty());

    ASSERT_TRUE(choose(menu(), "Thoát"));
    EXPECT_EQ(desktop_.wait_for_exit(60s), 0);
    const auto all = service_->requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().path, "/users/api/logout/");
}

}  // namespace
}  // namespace snip::test
