/*
 * Builds the text a start prints in place of opening a window: the first argument it knows decides
 * the answer, both answers begin with version_line, and with none known it gives no value so that
 * the start can go on.
 */
#include "app/command_line.h"

#include "base/build_config.h"

namespace snip::app {
namespace {

std::string version_line() {
    return std::string("snip_app ") + config::VERSION + "\n";
}

}  // namespace

std::optional<std::string> terminal_answer(const std::vector<std::string>& arguments) {
    // Whole arguments are compared, case and all: "--help --version" gives the help, while
    // "--version=1" or "--snip" is passed over without a complaint.
    for (const std::string& argument : arguments) {
        if (argument == "--version")
            // Which service a build talks to is fixed in it; a packager checks it here.
            return version_line() + "Dịch vụ: " + config::BASE_URL + "\n";
        if (argument == "--help" || argument == "-h")
            return version_line() +
                   "Cách dùng: snip_app [TÙY CHỌN]\n"
                   "Chụp một vùng màn hình hoặc chọn ảnh/PDF, nhận văn bản (Markdown) và tài liệu "
                   "Word từ dịch vụ OCR.\n"
                   "\n"
                   "  --snip       chụp vùng màn hình ngay; văn bản vào clipboard\n"
                   "               (trong chương trình đang chạy, nếu có)\n"
                   "  --background chạy ẩn, chỉ hiện biểu tượng ở khay hệ thống (khi desktop có\n"
                   "               khay); dùng khi khởi động cùng hệ thống\n"
                   "  --version    in phiên bản rồi thoát\n"
                   "  -h, --help   in trợ giúp này rồi thoát\n"
                   "\n"
                   "Các tùy chọn chuẩn của Qt (ví dụ -platform xcb) cũng dùng được.\n";
    }
    return std::nullopt;
}

}  // namespace snip::app
