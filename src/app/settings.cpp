/*
 * Carries the user's choices between the settings store, a Settings value and the dialog's
 * controls. Loading starts from the defaults and replaces those for which the store has a usable
 * value. The dialog edits its own copy, settings_: a handler updates it, then changed() passes the
 * whole of it to the owner's callback, to which saving is left. The shortcut and the autostart
 * entry depend on the system, so they are tried there first, and the control goes back when that
 * fails.
 */
#include "app/settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include "app/autostart.h"
#include "app/proxy_settings.h"

namespace snip::app {
namespace {

// These strings are what existing stores hold: after renaming one, load_settings would no longer
// find the user's value and would use the default.
const char* const SHORTCUT_KEY = "quick_snip/shortcut";
const char* const KEEP_IN_TRAY_KEY = "window/keep_in_tray";
const char* const QUICK_COPY_KEY = "quick_snip/copy";
const char* const PLAIN_TEXT_VALUE = "plain_text";
const char* const MARKDOWN_VALUE = "markdown";
// The installer's finish page writes the first one too (scripts/windows/installer.nsi).
const char* const START_WITH_SYSTEM_KEY = "start/with_system";
const char* const AUTO_LOGIN_KEY = "start/auto_login";

// The store is per user; its name does not follow the build's display name, so that builds for
// one service or another keep one set of settings.
QSettings store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("snip_app"),
                     QStringLiteral("snip_app"));
}

// A global shortcut is one combination: what the editor records beyond it is dropped.
QKeySequence first_combination(const QKeySequence& keys) {
    // "Ctrl+K, Ctrl+S" becomes "Ctrl+K".
    return keys.isEmpty() ? QKeySequence() : QKeySequence(keys[0]);
}

}  // namespace

Settings load_settings(QString* note) {
    Settings settings;
    if (note)
        note->clear();
    const QSettings stored = store();
    const QKeySequence keys = first_combination(QKeySequence::fromString(
        stored.value(QLatin1String(SHORTCUT_KEY)).toString(), QKeySequence::PortableText));
    // Text that can't be read as keys parses to Key_unknown; the mask takes the modifiers off
    // first, so that Ctrl+Alt+S is compared as S. Missing or unreadable text keeps the default
    // silently, while a readable combination that is refused also fills the note.
    // settings.shortcut is still the default there, so the note names the one in use.
    if (!keys.isEmpty() && (keys[0] & ~int(Qt::KeyboardModifierMask)) != Qt::Key_unknown) {
        if (usable_alone_or_with_modifier(keys))
            settings.shortcut = keys;
        else if (note)
            *note = grab_outcome_text(GrabOutcome::NeedsModifier, keys) +
                    QStringLiteral(" Đang dùng %1.")
                        .arg(settings.shortcut.toString(QKeySequence::NativeText));
    }
    // The false here and for the two start choices restates the default in Settings: change them
    // together.
    settings.keep_in_tray = stored.value(QLatin1String(KEEP_IN_TRAY_KEY), false).toBool();
    // Text other than "plain_text" leaves the default, Markdown, so an unknown value does no harm.
    if (stored.value(QLatin1String(QUICK_COPY_KEY)).toString() == QLatin1String(PLAIN_TEXT_VALUE))
        settings.quick_copy = Settings::Copy::PlainText;
    settings.proxy = load_proxy_choice(stored);
    settings.start_with_system = stored.value(QLatin1String(START_WITH_SYSTEM_KEY), false).toBool();
    settings.auto_login = stored.value(QLatin1String(AUTO_LOGIN_KEY), false).toBool();
    return settings;
}

// Values equal to the defaults are written too, so a default changed later doesn't reach a user
// whose settings were saved before.
void save_settings(const Settings& settings) {
    QSettings stored = store();
    stored.setValue(QLatin1String(SHORTCUT_KEY),
                    settings.shortcut.toString(QKeySequence::PortableText));
    stored.setValue(QLatin1String(KEEP_IN_TRAY_KEY), settings.keep_in_tray);
    stored.setValue(
        QLatin1String(QUICK_COPY_KEY),
        QLatin1String(settings.quick_copy == Settings::Copy::PlainText ? PLAIN_TEXT_VALUE
                                                                       : MARKDOWN_VALUE));
    save_proxy_choice(stored, settings.proxy);
    stored.setValue(QLatin1String(START_WITH_SYSTEM_KEY), settings.start_with_system);
    stored.setValue(QLatin1String(AUTO_LOGIN_KEY), settings.auto_login);
    stored.sync();
}

// Both callbacks must be set, since calling an empty std::function throws. The controls built here
// get their starting values before their signals are connected, so opening the dialog doesn't
// report a change.
SettingsDialog::SettingsDialog(const Settings& settings,
                               bool tray_available,
                               TakeShortcut take_shortcut,
                               std::function<void(const Settings&)> on_changed,
                               QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      take_shortcut_(std::move(take_shortcut)),
      on_changed_(std::move(on_changed)) {
    setWindowTitle(QStringLiteral("Cài đặt"));
    setObjectName(QStringLiteral("settings_dialog"));

    shortcut_edit = new QKeySequenceEdit(settings_.shortcut, this);
    shortcut_edit->setAccessibleName(QStringLiteral("Phím tắt chụp nhanh"));
    shortcut_note = new QLabel(this);
    // The reason may name what the platform said about the keys: as it is, never as markup.
    shortcut_note->setTextFormat(Qt::PlainText);
    shortcut_note->setWordWrap(true);

    keep_in_tray =
        new QCheckBox(QStringLiteral("Giữ chương trình trong khay khi đóng cửa sổ"), this);
    // Without a tray only the box is cleared: settings_ keeps the stored choice, which shows again
    // on a desktop that has one.
    keep_in_tray->setChecked(settings_.keep_in_tray && tray_available);
    keep_in_tray->setEnabled(tray_available);
    if (!tray_available)
        keep_in_tray->setToolTip(QStringLiteral("Desktop này không có khay hệ thống."));

    copy_markdown = new QRadioButton(QStringLiteral("Markdown"), this);
    copy_plain_text = new QRadioButton(QStringLiteral("Text thường"), this);
    // Radio buttons under one parent exclude each other; the group limits that to this pair, apart
    // from the dialog's other radio buttons.
    auto* copy_choice = new QButtonGroup(this);
    copy_choice->addButton(copy_markdown);
    copy_choice->addButton(copy_plain_text);
    (settings_.quick_copy == Settings::Copy::PlainText ? copy_plain_text : copy_markdown)
        ->setChecked(true);

    auto* copy_row = new QVBoxLayout;
    copy_row->addWidget(copy_markdown);
    copy_row->addWidget(copy_plain_text);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Phím tắt chụp nhanh:"), shortcut_edit);
    form->addRow(QString(), shortcut_note);
    form->addRow(QString(), keep_in_tray);
    form->addRow(QStringLiteral("Chụp nhanh copy:"), copy_row);
    form->addRow(QStringLiteral("Kết nối qua:"), build_proxy_controls());
    add_start_choices(form);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close_button =
        buttons->addButton(QStringLiteral("Đóng"), QDialogButtonBox::AcceptRole);
    close_button->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(shortcut_edit, &QKeySequenceEdit::editingFinished, this,
            &SettingsDialog::apply_shortcut);
    connect(keep_in_tray, &QCheckBox::toggled, this, [this](bool on) {
        settings_.keep_in_tray = on;
        changed();
    });
    // The two buttons exclude each other, so this one toggles whichever is clicked; connecting
    // both would report each change twice.
    connect(copy_plain_text, &QRadioButton::toggled, this, [this](bool on) {
        settings_.quick_copy = on ? Settings::Copy::PlainText : Settings::Copy::Markdown;
        changed();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void SettingsDialog::add_start_choices(QFormLayout* form) {
    // Called through the member at each toggle, so a function assigned after construction is the
    // one used.
    change_autostart = [](bool on) { return on ? enable_autostart() : disable_autostart(); };
    start_with_system = new QCheckBox(QStringLiteral("Khởi động cùng hệ thống"), this);
    start_with_system->setAccessibleName(start_with_system->text());
    start_with_system->setChecked(settings_.start_with_system);
    start_note = new QLabel(this);
    auto_login = new QCheckBox(QStringLiteral("Tự động đăng nhập"), this);
    auto_login->setAccessibleName(auto_login->text());
    auto_login->setChecked(settings_.auto_login);
    auto_login_note = new QLabel(this);
    for (QLabel* note : {start_note, auto_login_note}) {
        // A failure's description may name a path: as it is, never as markup.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        // Hidden explicitly, or showing the dialog would show the empty notes with it.
        note->hide();
    }
    form->addRow(QString(), start_with_system);
    form->addRow(QString(), start_note);
    form->addRow(QString(), auto_login);
    form->addRow(QString(), auto_login_note);

    connect(start_with_system, &QCheckBox::toggled, this, [this](bool on) {
        const local::Status done = change_autostart(on);
        if (!done.ok()) {
            // Setting the box back would emit toggled and run this handler again: after a failed
            // switch-on it would ask for a switch-off. The blocker prevents that while the box
            // still changes.
            const QSignalBlocker quiet(start_with_system);
            start_with_system->setChecked(!on);
            start_note->setText((on ? QStringLiteral("Không bật được khởi động cùng hệ thống: ")
                                    : QStringLiteral("Không tắt được khởi động cùng hệ thống: ")) +
                                QString::fromStdString(done.error()));
            start_note->show();
            return;
        }
        start_note->hide();
        settings_.start_with_system = on;
        changed();
    });
    connect(auto_login, &QCheckBox::toggled, this, [this](bool on) {
        settings_.auto_login = on;
        changed();
    });
}

// Only the note depends on this: the box stays usable, so automatic login can be chosen before any
// login is remembered.
void SettingsDialog::set_login_remembered(bool remembered) {
    auto_login_note->setText(
        QStringLiteral("Chưa có thông tin đăng nhập được ghi nhớ: hãy đăng nhập một lần, "
                       "chương trình sẽ nhớ để tự động đăng nhập."));
    auto_login_note->setVisible(!remembered);
}

void SettingsDialog::apply_shortcut() {
    const QKeySequence keys = first_combination(shortcut_edit->keySequence());
    // A cleared editor brings the current shortcut back. An unchanged one isn't grabbed again, but
    // the editor is still reset: with Ctrl+Alt+S in use, recording "Ctrl+Alt+S, X" shows
    // Ctrl+Alt+S again. setKeySequence doesn't emit editingFinished, so this doesn't call itself.
    if (keys.isEmpty() || keys == settings_.shortcut) {
        shortcut_edit->setKeySequence(settings_.shortcut);
        return;
    }
    // A combination refused as NeedsModifier skips the grab, so the old one is still held and
    // needs no retaking below.
    const GrabOutcome outcome =
        usable_alone_or_with_modifier(keys) ? take_shortcut_(keys) : GrabOutcome::NeedsModifier;
    if (outcome != GrabOutcome::Grabbed) {
        // A grab that was tried let go of the old combination first.
        if (outcome != GrabOutcome::NeedsModifier)
            take_shortcut_(settings_.shortcut);
        shortcut_edit->setKeySequence(settings_.shortcut);
        shortcut_note->setText(QStringLiteral("Không đổi được phím tắt: ") +
                               grab_outcome_text(outcome, keys));
        return;
    }
    // Stored only once grabbed, so a refused combination doesn't reach the settings.
    settings_.shortcut = keys;
    shortcut_edit->setKeySequence(keys);
    shortcut_note->setText(
        QStringLiteral("Phím tắt mới: %1").arg(keys.toString(QKeySequence::NativeText)));
    changed();
}

// Update settings_ before calling this. The callback gets a reference to the dialog's own copy, so
// a receiver that keeps the settings must copy them.
void SettingsDialog::changed() {
    on_changed_(settings_);
}

}  // namespace snip::app
