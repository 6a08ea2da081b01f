// A key combination that reaches the program whichever program has the focus: an X11 key grab,
// a Windows hot key, or nothing where neither exists.
#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <memory>

namespace snip::app {

// What came of asking for a combination.
enum class GrabOutcome {
    Grabbed,
    // Another program holds it.
    Taken,
    // The keyboard or the platform has no such key.
    NoSuchKey,
    // Without Ctrl, Alt or the logo key it would take a key away from every program; refused
    // before the platform is asked (see usable_alone_or_with_modifier).
    NeedsModifier,
    // This desktop has no global keys (no X11 display, or another system).
    Unavailable,
};

class GlobalShortcut {
public:
    // `on_pressed` runs on the UI thread at each press.
    explicit GlobalShortcut(std::function<void()> on_pressed);
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    // Takes `keys` (its first combination) for this program. Grabbed: it is held now and the one
    // held before is let go. NeedsModifier: nothing changed. Otherwise nothing is held.
    GrabOutcome grab(const QKeySequence& keys);
    // Lets go of the combination held, if any.
    void release();

    struct Native;

private:
    std::unique_ptr<Native> native_;
};

// Whether the first combination of `keys` may be a global shortcut: it holds Ctrl, Alt or the
// logo key (Shift alone changes what a key types, so it is no escape from typing), or its key is
// one that users bind alone (Print, Pause, F1 to F24).
bool usable_alone_or_with_modifier(const QKeySequence& keys);

// What the user reads about `outcome` for `keys`; empty for Grabbed.
QString grab_outcome_text(GrabOutcome outcome, const QKeySequence& keys);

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

}  // namespace snip::app
