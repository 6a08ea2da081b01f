// The settings: what is stored and read back, the dialog's refusal of a combination another
// program holds or one that would take a key from every program (a real X server and a real
// grab), and the window kept in the tray or not.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include "app/main_window.h"
#include "app/platform/global_shortcut.h"
#include "app/settings.h"
#include "support/environment.h"
#include "support/private_xvfb.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace snip::test {
namespace {

using app::Settings;

// Points the user's settings at a folder of the test's own.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    }
    QString stored_file() const { return QDir(folder_.path()).filePath("snip_app/snip_app.conf"); }

    QTemporaryDir folder_;
};

TEST_F(SettingsStoreTest, NothingStoredGivesTheDefaults) {
    const Settings loaded = app::load_settings();
    EXPECT_EQ(loaded.shortcut, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    EXPECT_FALSE(loaded.keep_in_tray);
    EXPECT_EQ(loaded.quick_copy, Settings::Copy::Markdown);
    EXPECT_FALSE(loaded.start_with_system);
    EXPECT_FALSE(loaded.auto_login);
}

TEST_F(SettingsStoreTest, WhatIsSavedIsReadBack) {
    Settings chosen;
    chosen.shortcut = QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_F9);
    chosen.keep_in_tray = true;
    chosen.quick_copy = Settings::Copy::PlainText;
    chosen.start_with_system = true;
    chosen.auto_login = true;
    app::save_settings(chosen);
    ASSERT_TRUE(QFile::exists(stored_file()));
    const Settings loaded = app::load_settings();
    EXPECT_EQ(loaded.shortcut, chosen.shortcut);
    EXPECT_TRUE(loaded.keep_in_tray);
    EXPECT_EQ(loaded.quick_copy, Settings::Copy::PlainText);
    EXPECT_TRUE(loaded.start_with_system);
    EXPECT_TRUE(loaded.auto_login);

    // And back to the defaults, which are stored as values too.
    app::save_settings(Settings());
    const Settings again = app::load_settings();
    EXPECT_EQ(again.shortcut, Settings().shortcut);
    EXPECT_FALSE(again.keep_in_tray);
    EXPECT_EQ(again.quick_copy, Settings::Copy::Markdown);
    EXPECT_FALSE(again.start_with_system);
    EXPECT_FALSE(again.auto_login);

    // Each of the two on its own, so that neither is read from the other's key.
    for (const bool start : {true, false}) {
        Settings one;
        one.start_with_system = start;
        one.auto_login = !start;
        app::save_settings(one);
        const Settings read = app::load_settings();
        EXPECT_EQ(read.start_with_system, start);
        EXPECT_EQ(read.auto_login, !start);
    }
}

// The installer's finish page writes the start-up choice as Qt stores a true value: the program
// reads it as on.
TEST_F(SettingsStoreTest, TheStartUpChoiceAsTheInstallerWritesItIsRead) {
    QDir().mkpath(QFileInfo(stored_file()).path());
    QFile file(stored_file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[start]\nwith_system=true\n");
    file.close();
    EXPECT_TRUE(app::load_settings().start_with_system);
    EXPECT_FALSE(app::load_settings().auto_login);
}

// The file is the user's to edit: what can't be read falls back to the default, value by value.
TEST_F(SettingsStoreTest, UnreadableValuesFallBackToTheDefaults) {
    struct Case {
        const char* file;
        QKeySequence shortcut;
        bool keep_in_tray;
        Settings::Copy copy;
    };
    const Case cases[] = {
        {"[quick_snip]\nshortcut=Ctrl+Alt+Nonsense\ncopy=plain_text\n", Settings().shortcut, false,
         Settings::Copy::PlainText},
        {"[quick_snip]\nshortcut=\ncopy=html\n[window]\nkeep_in_tray=true\n", Settings().shortcut,
         true, Settings::Copy::Markdown},
        // Only the first combination of a sequence is a global shortcut.
        {"[quick_snip]\nshortcut=\"Ctrl+K, Ctrl+L\"\n", QKeySequence(Qt::CTRL | Qt::Key_K), false,
         Settings::Copy::Markdown},
        {"not an ini file at all \x01\x02", Settings().shortcut, false, Settings::Copy::Markdown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QDir().mkpath(QFileInfo(stored_file()).path());
        QFile file(stored_file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        const Settings loaded = app::load_settings();
        EXPECT_EQ(loaded.shortcut, c.shortcut);
        EXPECT_EQ(loaded.keep_in_tray, c.keep_in_tray);
        EXPECT_EQ(loaded.quick_copy, c.copy);
    }
}

// A global shortcut without Ctrl, Alt or the logo key would take its key away from every program;
// only the keys that users bind alone pass without one.
TEST(ShortcutRule, OnlyKeysBoundAloneGoWithoutCtrlAltOrTheLogoKey) {
    struct Case {
        QKeySequence keys;
        bool usable;
    };
    const Case cases[] = {
        {QKeySequence(Qt::Key_A), false},
        {QKeySequence(Qt::SHIFT | Qt::Key_A), false},
        {QKeySequence(Qt::Key_Space), false},
        {QKeySequence(Qt::Key_Left), false},
        {QKeySequence(Qt::Key_Return), false},
        {QKeySequence(Qt::Key_Escape), false},
        {QKeySequence(Qt::KeypadModifier | Qt::Key_5), false},
        {QKeySequence(Qt::Key_F25), false},
        {QKeySequence(), false},
        {QKeySequence(Qt::CTRL | Qt::Key_A), true},
        {QKeySequence(Qt::ALT | Qt::Key_Space), true},
        {QKeySequence(Qt::META | Qt::Key_Left), true},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), true},
        {QKeySequence(Qt::Key_Print), true},
        {QKeySequence(Qt::SHIFT | Qt::Key_Print), true},
        {QKeySequence(Qt::Key_Pause), true},
        {QKeySequence(Qt::Key_F1), true},
        {QKeySequence(Qt::SHIFT | Qt::Key_F12), true},
        {QKeySequence(Qt::Key_F24), true},
        // Only the first combination counts, as only it is grabbed.
        {QKeySequence(Qt::Key_A, Qt::CTRL | Qt::Key_B), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.toString().toStdString());
        EXPECT_EQ(app::usable_alone_or_with_modifier(c.keys), c.usable);
    }
}

// The file is the user's to edit, so it may name a key that the dialog would refuse: the default
// takes its place and the note says so, naming both.
TEST_F(SettingsStoreTest, AStoredShortcutWithoutModifierFallsBackWithANote) {
    struct Case {
        const char* stored;
        QKeySequence shortcut;
        const char* note;
    };
    const Case cases[] = {
        {"A", Settings().shortcut,
         "Phím tắt A cần có Ctrl, Alt hoặc phím logo; chỉ Print, Pause và F1–F24 được dùng một "
         "mình. Đang dùng Ctrl+Alt+S."},
        {"Shift+Space", Settings().shortcut,
         "Phím tắt Shift+Space cần có Ctrl, Alt hoặc phím logo; chỉ Print, Pause và F1–F24 được "
         "dùng một mình. Đang dùng Ctrl+Alt+S."},
        {"Print", QKeySequence(Qt::Key_Print), ""},
        {"F13", QKeySequence(Qt::Key_F13), ""},
        {"Meta+Left", QKeySequence(Qt::META | Qt::Key_Left), ""},
        // Unreadable is not refused: it falls back without a word, as before.
        {"Nonsense", Settings().shortcut, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "snip_app", "snip_app")
            .setValue("quick_snip/shortcut", c.stored);
        QString note = QStringLiteral("left from before");
        EXPECT_EQ(app::load_settings(&note).shortcut, c.shortcut);
        EXPECT_EQ(note.toStdString(), c.note);
    }
}

// Whether another X client can grab the combination now: false while someone holds it.
bool free_for_others(Display* other, KeySym key, unsigned modifiers = ControlMask | Mod1Mask) {
    static int failure = 0;
    failure = 0;
    XSync(other, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        failure = error->error_code;
        return 0;
    });
    const KeyCode code = XKeysymToKeycode(other, key);
    XGrabKey(other, code, modifiers, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    if (failure == 0) {
        XUngrabKey(other, code, modifiers, DefaultRootWindow(other));
        XSync(other, False);
    }
    return failure == 0;
}

class SettingsDialogTest : public SettingsStoreTest {
protected:
    void SetUp() override {
        SettingsStoreTest::SetUp();
        environment_.set("DISPLAY", xvfb_.display());
        other_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(other_, nullptr);
        ASSERT_EQ(shortcut_.grab(Settings().shortcut), app::GrabOutcome::Grabbed);
    }
    void TearDown() override {
        if (other_)
            XCloseDisplay(other_);
    }

    std::unique_ptr<app::SettingsDialog> dialog(bool tray_available = true) {
        return std::make_unique<app::SettingsDialog>(
            Settings(), tray_available,
            [this](const QKeySequence& keys) { return shortcut_.grab(keys); },
            [this](const Settings& changed) { changes_.push_back(changed); });
    }

    PrivateXvfb xvfb_{640, 480};
    ScopedEnvironment environment_;
    Display* other_ = nullptr;
    app::GlobalShortcut shortcut_{[] {}};
    std::vector<Settings> changes_;
};

TEST_F(SettingsDialogTest, AHeldCombinationIsRefusedWithTheReasonAndTheOldOneStays) {
    XGrabKey(other_, XKeysymToKeycode(other_, XK_k), ControlMask | Mod1Mask,
             DefaultRootWindow(other_), True, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);
    auto settings = dialog();

    settings->shortcut_edit->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    settings->apply_shortcut();
    EXPECT_EQ(settings->shortcut_note->text().toStdString(),
              "Không đổi được phím tắt: Phím tắt Ctrl+Alt+K đang được chương trình khác dùng.");
    EXPECT_EQ(settings->shortcut_edit->keySequence(), Settings().shortcut);
    EXPECT_EQ(settings->settings().shortcut, Settings().shortcut);
    EXPECT_TRUE(changes_.empty());
    EXPECT_FALSE(free_for_others(other_, XK_s)) << "the old combination was let go";

    // A free one is taken at once, and the old one is let go.
    settings->shortcut_edit->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));
    settings->apply_shortcut();
    EXPECT_EQ(settings->shortcut_note->text().toStdString(), "Phím tắt mới: Ctrl+Alt+J");
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].shortcut, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));
    EXPECT_FALSE(free_for_others(other_, XK_j));
    EXPECT_TRUE(free_for_others(other_, XK_s));
}

TEST_F(SettingsDialogTest, AKeyWithoutAnXKeyIsRefusedToo) {
    auto settings = dialog();
    settings->shortcut_edit->setKeySequence(QKeySequence(Qt::CTRL | Qt::Key_VolumeUp));
    settings->apply_shortcut();
    EXPECT_EQ(settings->shortcut_note->text(),
              QStringLiteral("Không đổi được phím tắt: ") +
                  app::grab_outcome_text(app::GrabOutcome::NoSuchKey,
                                         QKeySequence(Qt::CTRL | Qt::Key_VolumeUp)));
    EXPECT_TRUE(changes_.empty());
    EXPECT_FALSE(free_for_others(other_, XK_s));
}

// A key without Ctrl, Alt or the logo key is refused with the reason, and neither it nor the old
// combination changes hands; the keys users bind alone are taken.
TEST_F(SettingsDialogTest, AKeyWithoutModifierIsRefusedAndTheOldOneStaysHeld) {
    struct Case {
        QKeySequence keys;
        KeySym symbol;
        unsigned modifiers;
    };
    const Case refused[] = {
        {QKeySequence(Qt::Key_A), XK_a, 0},
        {QKeySequence(Qt::SHIFT | Qt::Key_A), XK_a, ShiftMask},
        {QKeySequence(Qt::Key_Space), XK_space, 0},
        {QKeySequence(Qt::Key_Left), XK_Left, 0},
    };
    auto settings = dialog();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.keys.toString().toStdString());
        settings->shortcut_edit->setKeySequence(c.keys);
        settings->apply_shortcut();
        EXPECT_EQ(settings->shortcut_note->text(),
                  QStringLiteral("Không đổi được phím tắt: ") +
                      app::grab_outcome_text(app::GrabOutcome::NeedsModifier, c.keys));
        EXPECT_EQ(settings->shortcut_edit->keySequence(), Settings().shortcut);
        EXPECT_TRUE(free_for_others(other_, c.symbol, c.modifiers));
        EXPECT_FALSE(free_for_others(other_, XK_s)) << "the old combination was let go";
    }
    EXPECT_TRUE(changes_.empty());
    // Nor does the grab itself take one, whoever asks.
    EXPECT_EQ(shortcut_.grab(QKeySequence(Qt::Key_A)), app::GrabOutcome::NeedsModifier);
    EXPECT_TRUE(free_for_others(other_, XK_a, 0));
    EXPECT_FALSE(free_for_others(other_, XK_s));

    settings->shortcut_edit->setKeySequence(QKeySequence(Qt::Key_F9));
    settings->apply_shortcut();
    EXPECT_EQ(settings->shortcut_note->text().toStdString(), "Phím tắt mới: F9");
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].shortcut, QKeySequence(Qt::Key_F9));
    EXPECT_FALSE(free_for_others(other_, XK_F9, 0));
    EXPECT_TRUE(free_for_others(other_, XK_s));
}

TEST_F(SettingsDialogTest, TheOtherChoicesAreReportedAsTheyChange) {
    auto settings = dialog();
    EXPECT_TRUE(settings->copy_markdown->isChecked());
    settings->copy_plain_text->click();
    settings->keep_in_tray->click();
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_EQ(changes_[1].quick_copy, Settings::Copy::PlainText);
    EXPECT_TRUE(changes_[1].keep_in_tray);
    EXPECT_EQ(changes_[1].shortcut, Settings().shortcut);

    // Without a tray there is nothing to be kept in.
    Settings kept;
    kept.keep_in_tray = true;
    app::SettingsDialog without_tray(
        kept, false, [](const QKeySequence&) { return app::GrabOutcome::Grabbed; },
        [](const Settings&) {});
    EXPECT_FALSE(without_tray.keep_in_tray->isEnabled());
    EXPECT_FALSE(without_tray.keep_in_tray->isChecked());
}

// "Khởi động cùng hệ thống" writes and removes the desktop's autostart entry as it is ticked and
// unticked; where the entry can't be written the box goes back and the note says why.
TEST_F(SettingsDialogTest, StartWithTheSystemFollowsTheAutostartEntry) {
    QTemporaryDir config;
    environment_.set("XDG_CONFIG_HOME", config.path().toStdString());
    const QString entry = config.path() + "/autostart/io.github.snipapp.SnipApp.desktop";
    auto settings = dialog();
    EXPECT_FALSE(settings->start_with_system->isChecked());
    EXPECT_EQ(settings->start_with_system->accessibleName(), "Khởi động cùng hệ thống");

    settings->start_with_system->click();
    EXPECT_TRUE(QFile::exists(entry));
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_TRUE(changes_[0].start_with_system);
    EXPECT_TRUE(settings->start_note->isHidden());

    settings->start_with_system->click();
    EXPECT_FALSE(QFile::exists(entry));
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_FALSE(changes_[1].start_with_system);

    // A file where the autostart folder belongs: nothing can be written there, even by root.
    QDir(config.path()).rmdir("autostart");
    QFile blocker(config.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings->start_with_system->click();
    EXPECT_FALSE(settings->start_with_system->isChecked());
    EXPECT_EQ(changes_.size(), 2u) << "a setting that did not take was reported";
    EXPECT_FALSE(settings->start_note->isHidden());
    EXPECT_TRUE(settings->start_note->text().startsWith(
        "Không bật được khởi động cùng hệ thống: Không tạo được thư mục " + config.path()))
        << settings->start_note->text().toStdString();
}

TEST_F(SettingsDialogTest, AutomaticLoginSaysWhenNoLoginIsRemembered) {
    auto settings = dialog();
    EXPECT_FALSE(settings->auto_login->isChecked());
    EXPECT_EQ(settings->auto_login->accessibleName(), "Tự động đăng nhập");
    settings->set_login_remembered(false);
    EXPECT_FALSE(settings->auto_login_note->isHidden());
    EXPECT_TRUE(
        settings->auto_login_note->text().startsWith("Chưa có thông tin đăng nhập được ghi nhớ"));
    settings->set_login_remembered(true);
    EXPECT_TRUE(settings->auto_login_note->isHidden());

    settings->auto_login->click();
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_TRUE(changes_[0].auto_login);
    EXPECT_FALSE(changes_[0].start_with_system);
}

// Kept in the tray, a close request only hides the window; the tray's way out still ends it,
// through the same logout as ever.
TEST(KeepInTray, CloseHidesTheWindowUntilItIsQuit) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept in the tray" : "not kept");
        QPointer<app::MainWindow> window = new app::MainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        int logouts = 0;
        window->set_close_handler([&] { ++logouts; });
        window->set_hide_on_close([keep] { return keep; });
        window->show();
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (keep) {
            ASSERT_TRUE(window);
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(logouts, 0);
            window->quit();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_FALSE(window);
        EXPECT_EQ(logouts, 1);
    }
}

}  // namespace
}  // namespace snip::test
