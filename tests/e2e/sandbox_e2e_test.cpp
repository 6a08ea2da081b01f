// The real snip_app on a private X server against a real snip_sandbox, driven as a user would:
// the demo login the sandbox printed typed into the window, a region of the screen that shows
// known Vietnamese and English text snipped with the mouse, Tesseract's text on the clipboard,
// and the Word document pandoc made saved under a Vietnamese name and read back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "desktop.h"
#include "docx_reader.h"
#include "root_background.h"
#include "sandbox_process.h"
#include "test_pictures.h"
#include "x11_probe.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;
using sandbox::test::TextBlock;

const std::string TITLE = "Mirelo OCR/DOKRA V2";
const std::string SNIP_BUTTON = "📸 Kéo vùng chụp để chuyển đổi";
const std::string COPY_BUTTON = "📋 Copy text thô (Markdown)";
// The demo account's quota before and after one snipped picture: one page counted.
const std::string QUOTA_BEFORE = "📊 Quota: 0/100 (Còn lại: 100)";
const std::string QUOTA_AFTER = "📊 Quota: 1/100 (Còn lại: 99)";

// The text on the screen below its heading, a paragraph in each language.
const std::vector<std::string> VIETNAMESE = {"Chúng tôi đã kiểm tra hệ thống điện.",
                                             "Kết quả được gửi tới phòng kỹ thuật."};
const std::vector<std::string> ENGLISH = {"The quick brown fox jumps over the lazy dog."};
// Where the text is on the screen, and the name the document is saved under.
const QRect TEXT_AREA(160, 200, 1100, 300);
const std::string DOCUMENT = "kết quả nhận dạng.docx";
constexpr double SHARE = 0.8;  // of the words OCR must give back exactly, tone marks included

// A desktop in one colour with a white page of text on it, the text at TEXT_AREA.
bool show_text_on_screen(const std::string& display) {
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(40, 90, 140));
    std::vector<TextBlock> blocks = {{"Báo cáo kiểm tra", 40, true}};
    for (const auto* language : {&VIETNAMESE, &ENGLISH})
        for (const std::string& line : *language)
            blocks.push_back({line, 30, false});
    const QImage page = sandbox::test::text_picture(blocks, TEXT_AREA.width());
    if (page.height() > TEXT_AREA.height())
        return false;
    QPainter(&screen).drawImage(TEXT_AREA.topLeft(), page);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            pixels.push_back(screen.pixel(x, y) & 0xffffff);
    return show_as_background(display, pixels, screen.width(), screen.height());
}

// Most words of each language come back exactly.
void expect_words_in(const std::string& text, const std::string& where) {
    for (const auto* language : {&VIETNAMESE, &ENGLISH}) {
        std::string expected;
        for (const std::string& line : *language)
            expected += line + " ";
        const auto wanted = sandbox::test::words_of(expected);
        const auto found = sandbox::test::words_found(expected, text);
        EXPECT_GE(double(found.size()), SHARE * double(wanted.size()))
            << found.size() << " of " << wanted.size() << " words of \"" << expected << "\" in "
            << where << ":\n"
            << text;
    }
}

TEST(SandboxEndToEnd, DemoUserSnipsTextOnTheScreenAndGetsItCopiedAndSavedAsWord) {
    Desktop desktop(DOCUMENT);
    SandboxProcess service(SNIP_SANDBOX_E2E_SERVER, SNIP_SANDBOX_E2E_PORT, SNIP_SANDBOX_E2E_CA);
    const std::string started = service.start();
    ASSERT_EQ(started, "");
    ASSERT_TRUE(show_text_on_screen(desktop.display()));

    const auto window = desktop.start(SNIP_SANDBOX_E2E_APP, TITLE);
    ASSERT_TRUE(window) << "the main window did not appear";
    ASSERT_TRUE(desktop.focus(*window));
    ASSERT_TRUE(desktop.click("text"));  // the user name
    ASSERT_TRUE(desktop.type(service.username()));
    ASSERT_TRUE(desktop.click("password text"));
    ASSERT_TRUE(desktop.type(service.password()));
    ASSERT_TRUE(desktop.click("push button", "🔐 Đăng nhập"));
    ASSERT_TRUE(desktop.wait_for_widget("label", QUOTA_BEFORE, 60s)) << "no login";

    ASSERT_TRUE(desktop.click("push button", SNIP_BUTTON));
    ASSERT_TRUE(desktop.wait_for_window_of_child(60s)) << "the snip overlay did not appear";
    ASSERT_TRUE(desktop.drag(TEXT_AREA.topLeft(), TEXT_AREA.bottomRight() + QPoint(1, 1)));

    // Once the text has arrived the Word export follows and asks where to save it.
    const auto dialog = desktop.wait_for_window("Save As", 60s);
    ASSERT_TRUE(dialog) << "no save dialog; the sandbox said:\n" << service.output();
    ASSERT_TRUE(desktop.focus(*dialog));
    const fs::path saved = desktop.home() / "Desktop" / fs::u8path(DOCUMENT);
    ASSERT_TRUE(desktop.key("ctrl+a"));
    ASSERT_TRUE(desktop.type(saved.u8string()));
    ASSERT_TRUE(desktop.key("Return"));
    EXPECT_TRUE(desktop.wait_for_widget("label", "Đã lưu: " + saved.u8string(), 60s));
    EXPECT_TRUE(desktop.wait_for_widget("label", QUOTA_AFTER, 60s));

    ASSERT_TRUE(desktop.click("push button", COPY_BUTTON));
    const auto box = desktop.wait_for_window("Đã copy", 60s);
    ASSERT_TRUE(box) << "no box after the copy";
    ASSERT_TRUE(desktop.focus(*box));
    ASSERT_TRUE(desktop.key("Return"));
    ASSERT_TRUE(desktop.wait_until_closed(*box, "Đã copy", 30s));
    const std::optional<std::string> copied = desktop.clipboard();
    ASSERT_TRUE(copied) << "nothing on the clipboard";
    expect_words_in(*copied, "the clipboard");

    QFile file(QString::fromStdString(saved.u8string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no document at " << saved.u8string();
    const auto document = sandbox::test::read_docx(file.readAll().toStdString());
    ASSERT_TRUE(document.ok) << document.error;
    expect_words_in(document.all_text(), "the document");

    // Closing the window logs out and ends the program; the sandbox ends on SIGTERM.
    send_close_request(desktop.display(), *window);
    EXPECT_EQ(desktop.wait_for_exit(60s), 0);
    EXPECT_EQ(service.stop(60s), 0);
    EXPECT_NE(service.output().find("snip_sandbox: stopping"), std::string::npos);
}

// A client that sends a chunked body without end, over TLS, until the connection is gone:
// what a stopping service must not wait for. True once the request is under way.
class EndlessUpload {
public:
    explicit EndlessUpload(int port) {
        context_ = SSL_CTX_new(TLS_client_method());
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1)
            return;
        const std::string head =
            "POST /dokrav2/upload/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Transfer-Encoding: chunked\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n";
        if (SSL_write(ssl_, head.data(), static_cast<int>(head.size())) <= 0)
            return;
        started_ = true;
        sender_ = std::thread([this] {
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
            while (!stop_ && SSL_write(ssl_, chunk.data(), static_cast<int>(chunk.size())) > 0)
                ++chunks_;
        });
    }
    ~EndlessUpload() {
        stop_ = true;
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (sender_.joinable())
            sender_.join();
        if (ssl_)
            SSL_free(ssl_);
        if (fd_ >= 0)
            close(fd_);
        SSL_CTX_free(context_);
    }
    bool started() const { return started_; }
    long chunks() const { return chunks_; }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<long> chunks_{0};
    std::thread sender_;
};

// SIGTERM ends the service at once, with a client still sending and its state whole.
TEST(SandboxEndToEnd, StoppingWaitsForNoClientThatKeepsSending) {
    SandboxProcess service(SNIP_SANDBOX_E2E_SERVER, SNIP_SANDBOX_E2E_PORT, SNIP_SANDBOX_E2E_CA);
    ASSERT_EQ(service.start(), "");
    EndlessUpload upload(SNIP_SANDBOX_E2E_PORT);
    ASSERT_TRUE(upload.started());
    while (upload.chunks() < 64)  // a few MiB are in: the request is being read
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Far more than the service allows itself; without its own limit it would read for ever.
    EXPECT_EQ(service.stop(60s), 0) << service.output();
    EXPECT_NE(service.output().find("snip_sandbox: stopping"), std::string::npos);
    QFile accounts(QString::fromStdString(service.state_folder() + "/accounts.json"));
    ASSERT_TRUE(accounts.open(QIODevice::ReadOnly));
    EXPECT_EQ(accounts.readAll().left(1), "{") << "the state is whole";
}

}  // namespace
}  // namespace snip::test
