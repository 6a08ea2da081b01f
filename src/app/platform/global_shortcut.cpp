// What every platform's shortcut shares: which combinations may be global at all, and what the
// user reads about a grab.
#include "app/platform/global_shortcut.h"

namespace snip::app {

// `keys[0]` packs a key and its modifier bits into one int. Ctrl+A passes on its modifier alone,
// whatever the key is, while a bare A fails both tests.
bool usable_alone_or_with_modifier(const QKeySequence& keys) {
    if (keys.isEmpty())
        return false;
    const int combined = keys[0];
    if (combined & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    // Shift and the keypad bit may still be set here, so they are masked off before the
    // comparison: Shift+F5 is judged as F5 and passes, Shift+A as A and is refused.
    const int key = combined & ~int(Qt::KeyboardModifierMask);
    return key == Qt::Key_Print || key == Qt::Key_Pause ||
           (key >= Qt::Key_F1 && key <= Qt::Key_F24);
}

QString grab_outcome_text(GrabOutcome outcome, const QKeySequence& keys) {
    const QString named = keys.toString(QKeySequence::NativeText);
    switch (outcome) {
        case GrabOutcome::Grabbed:
            return QString();
        case GrabOutcome::Taken:
            return QStringLiteral("Phím tắt %1 đang được chương trình khác dùng.").arg(named);
        case GrabOutcome::NoSuchKey:
            return QStringLiteral("Phím tắt %1 không dùng được.").arg(named);
        case GrabOutcome::NeedsModifier:
            return QStringLiteral(
                       "Phím tắt %1 cần có Ctrl, Alt hoặc phím logo; chỉ Print, Pause và F1–F24 "
                       "được dùng một mình.")
                .arg(named);
        // Leaves the switch for the text below, which names no keys because another combination
        // would fare no better.
        case GrabOutcome::Unavailable:
            break;
    }
    return QStringLiteral(
        "Phím tắt toàn cục không có trên desktop này; hãy gán lệnh \"snip_app --snip\" cho phím "
        "trong cài đặt của desktop.");
}

}  // namespace snip::app
