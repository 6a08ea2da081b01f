// Time from the release of the mouse at the end of a snip to the recognised text in the program,
// as a user lives it: the real snip_app on a private X server against a real snip_sandbox with
// real OCR. Each run shows a new picture of terminal text on the screen (so the result cache
// never answers), starts a quick snip as `snip_app --snip` does, drags over the text, and takes
// the time from the button's release to the moment the program takes the clipboard (the same
// step of the flow in which the window gets the text). Run by hand.
//
// Usage: release_to_text_bench [RUNS [TESSDATA_FOLDER]]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "clipboard_watch.h"
#include "desktop.h"
#include "root_background.h"
#include "sandbox_process.h"
#include "test_pictures.h"
#include "x11_probe.h"

namespace {

using namespace snip::test;
using Clock = std::chrono::steady_clock;

const std::string TITLE = "Mirelo OCR/DOKRA V2";
const QRect TEXT_AREA(200, 200, 800, 300);

// Messages as a terminal shows them: DejaVu Sans Mono at 11 points on a 96 dpi screen.
const std::vector<std::string> LINES = {
    "Không thể mở tệp cấu hình: không có tệp hoặc thư mục như vậy",
    "Lỗi: tùy chọn --strip-program cần một đối số",
    "Cách dùng: install [TÙY CHỌN]... NGUỒN ĐÍCH",
    "  -d, --directory      coi mọi đối số là tên thư mục",
    "  -m, --mode=CHẾ_ĐỘ    đặt chế độ quyền hạn (như chmod)",
    "Đang đọc danh sách gói... Xong",
    "Các gói sau sẽ được cài đặt thêm:",
};

bool show_text(const std::string& display, int run) {
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(40, 90, 140));
    std::vector<sandbox::test::TextBlock> blocks;
    blocks.push_back({"Lần đo số " + std::to_string(run + 1), 15, false, "DejaVu Sans Mono"});
    for (const std::string& line : LINES)
        blocks.push_back({line, 15, false, "DejaVu Sans Mono"});
    const QImage page = sandbox::test::text_picture(blocks, TEXT_AREA.width());
    if (page.height() > TEXT_AREA.height()) {
        std::fprintf(stderr, "the text is %d pixels high, more than the snip\n", page.height());
        return false;
    }
    QPainter(&screen).drawImage(TEXT_AREA.topLeft(), page);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(screen.width()) * std::size_t(screen.height()));
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            pixels.push_back(screen.pixel(x, y) & 0xffffff);
    return show_as_background(display, pixels, screen.width(), screen.height());
}

double ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt draws the text pictures here, off any screen; the program under test gets the X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QStringList service_arguments;
    if (argc > 2)
        service_arguments << "--tessdata" << argv[2];

    Desktop desktop("");
    SandboxProcess service(SNIP_SANDBOX_E2E_SERVER, SNIP_SANDBOX_E2E_PORT, SNIP_SANDBOX_E2E_CA);
    if (const std::string failed = service.start(service_arguments); !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 1;
    }
    const auto window = desktop.start(SNIP_SANDBOX_E2E_APP, TITLE);
    if (!window || !desktop.focus(*window) || !desktop.click("text") ||
        !desktop.type(service.username()) || !desktop.click("password text") ||
        !desktop.type(service.password()) || !desktop.click("push button", "🔐 Đăng nhập") ||
        !desktop.wait_for_widget("label", "📊 Quota: 0/100 (Còn lại: 100)", 60s)) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }
    ClipboardWatch clipboard(desktop.display());
    if (!clipboard.usable()) {
        std::fprintf(stderr, "no XFixes on the display\n");
        return 1;
    }

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        if (!show_text(desktop.display(), run))
            return 1;
        clipboard.forget_earlier();
        if (desktop.run_again(SNIP_SANDBOX_E2E_APP, {"--snip"}) != 0 ||
            !desktop.wait_for_window_of_child(60s)) {
            std::fprintf(stderr, "run %d: no overlay\n", run + 1);
            return 1;
        }
        const QPoint from = TEXT_AREA.topLeft(), to = TEXT_AREA.bottomRight();
        desktop.xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()),
                         "mousedown", "1", "mousemove", QString::number(to.x()),
                         QString::number(to.y())});
        const auto released = Clock::now();
        desktop.xdotool({"mouseup", "1"});
        const auto copied = clipboard.next_owner(60s);
        if (!copied) {
            std::fprintf(stderr, "run %d: no text; the sandbox said:\n%s\n", run + 1,
                         service.output().c_str());
            return 1;
        }
        times.push_back(ms(*copied - released));
        std::printf("run %2d: %.0f ms\n", run + 1, times.back());
        std::fflush(stdout);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    const double median =
        sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    std::printf("release to text: median %.0f ms, fastest %.0f ms, slowest %.0f ms (%d runs)\n",
                median, sorted.front(), sorted.back(), runs);
    const auto text = desktop.clipboard();
    std::printf("last text:\n%s\n", text ? text->c_str() : "(none)");
    send_close_request(desktop.display(), *window);
    desktop.wait_for_exit(60s);
    service.stop(30s);
    return 0;
}
