// A key combination that reaches the program whichever program has the focus: an X11 key grab,
// a Windows hot key, or nothing where neither exists.
#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <memory>

namespace snip::app {

class GlobalShortcut {
public:
    // `on_pressed` runs on the UI thread at each press.
    explicit GlobalShortcut(std::function<void()> on_pressed);
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    // Takes `keys` (its first combination) for this program and gives back the one held before.
    // Empty when it is held now; otherwise why not, for the user (nothing is held then).
    QString grab(const QKeySequence& keys);

    struct Native;

private:
    std::unique_ptr<Native> native_;
};

// The platform's mask for the Qt modifiers of a combination, given the platform's bit for each.
struct ModifierBits {
    unsigned control, alt, shift, meta;
};
inline unsigned native_modifiers(int qt_modifiers, ModifierBits bits) {
    return (qt_modifiers & Qt::ControlModifier ? bits.control : 0u) |
           (qt_modifiers & Qt::AltModifier ? bits.alt : 0u) |
           (qt_modifiers & Qt::ShiftModifier ? bits.shift : 0u) |
           (qt_modifiers & Qt::MetaModifier ? bits.meta : 0u);
}

// What the user reads when another program holds the combination, or when it is no key the
// platform can take.
inline QString shortcut_taken_text(const QKeySequence& keys) {
    return QStringLiteral("Phím tắt %1 đang được chương trình khác dùng.")
        .arg(keys.toString(QKeySequence::NativeText));
}
inline QString shortcut_unusable_text(const QKeySequence& keys) {
    return QStringLiteral("Phím tắt %1 không dùng được.")
        .arg(keys.toString(QKeySequence::NativeText));
}

}  // namespace snip::app
