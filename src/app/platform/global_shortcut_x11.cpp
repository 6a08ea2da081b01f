// X11: the key grabbed on the root window over a display connection of its own, read beside Qt's
// event loop. Num Lock and Caps Lock are modifiers to X, so every combination of the two is
// grabbed with the keys.
//
// The connection is XCB's, not Xlib's: when the X server goes away Qt ends the process, and its
// exit handlers must not reach a dead connection through Xlib, whose I/O error handler would end
// the process a second time from inside the first exit. XCB reports a dead connection as a value.
#include <QSocketNotifier>
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "app/platform/global_shortcut.h"

// Last: the X headers' macros would break Qt's headers.
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace snip::app {
namespace {

constexpr uint16_t NUM_LOCK = XCB_MOD_MASK_2;
const uint16_t LOCK_STATES[] = {0, XCB_MOD_MASK_LOCK, NUM_LOCK, XCB_MOD_MASK_LOCK | NUM_LOCK};
constexpr uint8_t BAD_ACCESS = 10;

xcb_keysym_t keysym_of(int key) {
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return xcb_keysym_t(std::tolower(key));  // Latin-1 keysyms are the characters themselves
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + xcb_keysym_t(key - Qt::Key_F1);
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
            return XK_VoidSymbol;
    }
}

// The first key of the keyboard's current map that gives `symbol`, column by column as Xlib's
// XKeysymToKeycode looks; 0 when none does.
xcb_keycode_t keycode_of(xcb_connection_t* connection, xcb_keysym_t symbol) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)),
        nullptr);
    if (!map)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    const int per_key = map->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(map);
    xcb_keycode_t found = 0;
    for (int column = 0; column < per_key && !found; ++column)
        for (int key = 0; key < count && !found; ++key)
            if (key * per_key + column < length && symbols[key * per_key + column] == symbol)
                found = xcb_keycode_t(first + key);
    std::free(map);
    return found;
}

}  // namespace

struct GlobalShortcut::Native {
    std::function<void()> on_pressed;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    xcb_keycode_t code = 0;
    uint16_t modifiers = 0;

    bool connected() const { return connection && !xcb_connection_has_error(connection); }

    bool connect() {
        int screen = 0;
        connection = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (; screen > 0 && screens.rem > 1; --screen)
            xcb_screen_next(&screens);
        root = screens.data->root;
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection),
                                                     QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { read_events(); });
        return true;
    }

    void ungrab() {
        if (connected() && code) {
            for (const uint16_t locks : LOCK_STATES)
                xcb_ungrab_key(connection, code, root, uint16_t(modifiers | locks));
            xcb_flush(connection);
        }
        code = 0;
    }

    // Every grab of the combination, or none: false when one was refused, with why in `error`.
    bool grab_all(uint8_t* error) {
        xcb_void_cookie_t cookies[std::size(LOCK_STATES)];
        for (size_t i = 0; i < std::size(LOCK_STATES); ++i)
            cookies[i] =
                xcb_grab_key_checked(connection, 1, root, uint16_t(modifiers | LOCK_STATES[i]),
                                     code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        *error = 0;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* refused = xcb_request_check(connection, cookie)) {
                *error = refused->error_code;
                std::free(refused);
            }
        }
        if (*error == 0 && connected())
            return true;
        ungrab();
        return false;
    }

    void read_events() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
                if (press->detail == code &&
                    (press->state & ~(XCB_MOD_MASK_LOCK | NUM_LOCK)) == modifiers) {
                    std::free(event);
                    on_pressed();
                    continue;
                }
            }
            std::free(event);
        }
        // A connection that broke stays readable at its end: it is not watched any longer.
        if (!connected())
            notifier->setEnabled(false);
    }
};

GlobalShortcut::GlobalShortcut(std::function<void()> on_pressed) : native_(new Native) {
    native_->on_pressed = std::move(on_pressed);
}

// Closing the connection lets go of its grabs in the server; nothing is sent over it, which may
// be dead by now (this runs from the exit handlers when Qt ends the process on a lost display).
GlobalShortcut::~GlobalShortcut() {
    native_->notifier.reset();
    if (native_->connection)
        xcb_disconnect(native_->connection);
}

void GlobalShortcut::release() {
    native_->ungrab();
}

GrabOutcome GlobalShortcut::grab(const QKeySequence& keys) {
    if (!usable_alone_or_with_modifier(keys))
        return GrabOutcome::NeedsModifier;
    Native& n = *native_;
    if (!n.connection && !n.connect())
        return GrabOutcome::Unavailable;
    n.ungrab();
    if (!n.connected())
        return GrabOutcome::Unavailable;
    const int combined = keys[0];
    const xcb_keysym_t symbol = keysym_of(combined & ~int(Qt::KeyboardModifierMask));
    const xcb_keycode_t code = symbol == XK_VoidSymbol ? 0 : keycode_of(n.connection, symbol);
    if (!code)
        return GrabOutcome::NoSuchKey;

    n.code = code;
    n.modifiers = uint16_t(native_modifiers(
        combined & int(Qt::KeyboardModifierMask),
        {XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_1, XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_4}));
    uint8_t error = 0;
    if (n.grab_all(&error))
        return GrabOutcome::Grabbed;
    if (error == BAD_ACCESS)
        return GrabOutcome::Taken;
    return n.connected() ? GrabOutcome::NoSuchKey : GrabOutcome::Unavailable;
}

}  // namespace snip::app
