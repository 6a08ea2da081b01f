// X11: the key grabbed on the root window over a display connection of its own, read beside Qt's
// event loop. Num Lock and Caps Lock are modifiers to X, so every combination of the two is
// grabbed with the keys.
#include <QSocketNotifier>
#include <cctype>

#include "app/platform/global_shortcut.h"

// Last: Xlib's macros (Bool, KeyPress, None...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace snip::app {
namespace {

constexpr unsigned NUM_LOCK = Mod2Mask;
const unsigned LOCK_STATES[] = {0, LockMask, NUM_LOCK, LockMask | NUM_LOCK};

int grab_error = 0;
int note_grab_error(Display*, XErrorEvent* error) {
    grab_error = error->error_code;
    return 0;
}

KeySym keysym_of(int key) {
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return KeySym(std::tolower(key));  // Latin-1 keysyms are the characters themselves
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + KeySym(key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Print:
            return XK_Print;
        case Qt::Key_Pause:
            return XK_Pause;
        case Qt::Key_Insert:
            return XK_Insert;
        case Qt::Key_Delete:
            return XK_Delete;
        case Qt::Key_Home:
            return XK_Home;
        case Qt::Key_End:
            return XK_End;
        case Qt::Key_PageUp:
            return XK_Prior;
        case Qt::Key_PageDown:
            return XK_Next;
        default:
            return NoSymbol;
    }
}

}  // namespace

struct GlobalShortcut::Native {
    std::function<void()> on_pressed;
    Display* display = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    KeyCode code = 0;
    unsigned modifiers = 0;

    void ungrab() {
        if (!display || !code)
            return;
        for (const unsigned locks : LOCK_STATES)
            XUngrabKey(display, code, modifiers | locks, DefaultRootWindow(display));
        XSync(display, False);
        code = 0;
    }

    void read_events() {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress && event.xkey.keycode == code &&
                (event.xkey.state & ~(LockMask | NUM_LOCK)) == modifiers)
                on_pressed();
        }
    }
};

GlobalShortcut::GlobalShortcut(std::function<void()> on_pressed) : native_(new Native) {
    native_->on_pressed = std::move(on_pressed);
}

GlobalShortcut::~GlobalShortcut() {
    native_->ungrab();
    native_->notifier.reset();
    if (native_->display)
        XCloseDisplay(native_->display);
}

QString GlobalShortcut::grab(const QKeySequence& keys) {
    Native& n = *native_;
    if (!n.display) {
        n.display = XOpenDisplay(nullptr);
        if (!n.display)
            return QStringLiteral(
                "Phím tắt toàn cục cần màn hình X11; hãy gán lệnh "
                "\"snip_app --snip\" cho phím trong cài đặt của desktop.");
        n.notifier =
            std::make_unique<QSocketNotifier>(ConnectionNumber(n.display), QSocketNotifier::Read);
        QObject::connect(n.notifier.get(), &QSocketNotifier::activated,
                         [native = native_.get()] { native->read_events(); });
    }
    n.ungrab();
    const int combined = keys.isEmpty() ? 0 : keys[0];
    const int key = combined & ~int(Qt::KeyboardModifierMask);
    const KeySym symbol = keysym_of(key);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(n.display, symbol);
    if (!code)
        return shortcut_unusable_text(keys);

    const unsigned modifiers = native_modifiers(combined & int(Qt::KeyboardModifierMask),
                                                {ControlMask, Mod1Mask, ShiftMask, Mod4Mask});
    // X reports a grab that another client holds (BadAccess) asynchronously: the handler is ours
    // until the requests have been answered.
    XSync(n.display, False);
    grab_error = 0;
    const auto previous = XSetErrorHandler(note_grab_error);
    for (const unsigned locks : LOCK_STATES)
        XGrabKey(n.display, code, modifiers | locks, DefaultRootWindow(n.display), True,
                 GrabModeAsync, GrabModeAsync);
    XSync(n.display, False);
    XSetErrorHandler(previous);
    n.code = code;
    n.modifiers = modifiers;
    if (grab_error != 0) {
        n.ungrab();
        return grab_error == BadAccess ? shortcut_taken_text(keys) : shortcut_unusable_text(keys);
    }
    return QString();
}

}  // namespace snip::app
