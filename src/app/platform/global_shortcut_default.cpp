#include "app/platform/global_shortcut.h"

namespace snip::app {

struct GlobalShortcut::Native {};

GlobalShortcut::GlobalShortcut(std::function<void()>) : native_(new Native) {}
GlobalShortcut::~GlobalShortcut() = default;

QString GlobalShortcut::grab(const QKeySequence&) {
    return QStringLiteral(
        "Phím tắt toàn cục không có trên hệ này; hãy gán lệnh "
        "\"snip_app --snip\" cho phím trong cài đặt của desktop.");
}

}  // namespace snip::app
