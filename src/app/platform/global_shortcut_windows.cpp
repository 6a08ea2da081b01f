// Windows: a hot key of the UI thread (RegisterHotKey without a window), whose WM_HOTKEY
// messages Qt's event dispatcher hands to a native event filter.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "app/platform/global_shortcut.h"

namespace snip::app {
namespace {

// One id is enough because at most one combination is held at a time; registering, unregistering
// and the event filter must agree on it.
constexpr int HOT_KEY_ID = 0x5a11;

// Gives 0 for a key without a mapping here, which grab reports as NoSuchKey without asking
// Windows.
UINT virtual_key_of(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return UINT(key);  // the virtual keys of letters and digits are their ASCII codes
    // Both ranges run without gaps, so the offset carries over: F5 is VK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + UINT(key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Print:
            return VK_SNAPSHOT;
        case Qt::Key_Pause:
            return VK_PAUSE;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        default:
            return 0;
    }
}

}  // namespace

struct GlobalShortcut::Native : QAbstractNativeEventFilter {
    std::function<void()> on_pressed;
    bool registered = false;

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
        const MSG* msg = static_cast<const MSG*>(message);
        // The type is tested first, since `message` points to a MSG only for Windows events. The
        // id tells this hot key from others of the thread.
        if (type == "windows_generic_MSG" && msg->message == WM_HOTKEY &&
            msg->wParam == WPARAM(HOT_KEY_ID)) {
            on_pressed();
            return true;
        }
        return false;
    }
    // Does nothing when no key is held, so release, grab and the destructor can all call it in any
    // state.
    void unregister() {
        if (registered)
            UnregisterHotKey(nullptr, HOT_KEY_ID);
        registered = false;
    }
};

GlobalShortcut::GlobalShortcut(std::function<void()> on_pressed) : native_(new Native) {
    native_->on_pressed = std::move(on_pressed);
    // The application object must exist by now. The filter sees no WM_HOTKEY of this id until grab
    // registers one.
    QCoreApplication::instance()->installNativeEventFilter(native_.get());
}

GlobalShortcut::~GlobalShortcut() {
    native_->unregister();
    // The application may already be gone when this runs, and its filter list with it.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(native_.get());
}

void GlobalShortcut::release() {
    native_->unregister();
}

GrabOutcome GlobalShortcut::grab(const QKeySequence& keys) {
    if (!usable_alone_or_with_modifier(keys))
        return GrabOutcome::NeedsModifier;
    // The old key goes first because the new one reuses its id; a failure further down therefore
    // leaves nothing held.
    native_->unregister();
    const int combined = keys[0];
    const UINT key = virtual_key_of(combined & ~int(Qt::KeyboardModifierMask));
    if (!key)
        return GrabOutcome::NoSuchKey;
    // With a null window the hot key belongs to the calling thread, so grabbing and unregistering
    // must happen on the same one. MOD_NOREPEAT makes a key held down count as one press.
    // Ctrl+Shift+A becomes MOD_CONTROL | MOD_SHIFT with key 0x41.
    if (!RegisterHotKey(nullptr, HOT_KEY_ID,
                        MOD_NOREPEAT | native_modifiers(combined & int(Qt::KeyboardModifierMask),
                                                        {MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN}),
                        key))
        return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? GrabOutcome::Taken
                                                                 : GrabOutcome::NoSuchKey;
    native_->registered = true;
    return GrabOutcome::Grabbed;
}

}  // namespace snip::app
