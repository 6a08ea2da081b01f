/*
 * Checks the main window that the fixture builds: its look before a login, the remembered login
 * filled into the entries, keys pressed in them, and the layout when the window widens. The tests
 * read the widgets directly through app_, and use the fixture's service and dialogs to see whether
 * the window asked for anything. Remembered values must be in memory_ before the app is made, so
 * the test for them rebuilds it for each case.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app_fixture.h"
#include "base/build_config.h"

namespace snip::test {
namespace {

using Names = std::vector<std::string>;

class WindowTest : public AppTest {};

TEST_F(WindowTest, LoggedOutLookAtStart) {
    EXPECT_EQ(root_->windowTitle().toStdString(),
              std::string(config::site_display_name) + "/DOKRA V2");
    EXPECT_EQ(root_->size(), QSize(1000, 1200));
    EXPECT_EQ(root_->minimumSize(), QSize(900, 600));

    const std::vector<std::pair<QWidget*, std::string>> texts = {
        {app_->email_label, "Username (Phone):"},
        {app_->pass_label, "Password:"},
        {app_->login_btn, "🔐 Đăng nhập"},
        {app_->snip_btn, "📸 Kéo vùng chụp để chuyển đổi"},
        {app_->upload_btn, "📂 Upload Ảnh/PDF để chuyển đổi"},
        {app_->copy_btn, "📋 Copy text thô (Markdown)"},
        {app_->logout_btn, "🚪 Đăng xuất"},
        {app_->history_btn, "🕘 Lịch sử"},
        {app_->status_lbl, "Sẵn sàng"},
        {app_->quota_lbl, ""},
    };
    for (const auto& [widget, text] : texts) {
        // Stays empty for a widget that is neither a label nor a button, which then fails against
        // any expected text but the empty one.
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget))
            shown = label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget))
            shown = button->text();
        EXPECT_EQ(shown.toStdString(), text) << widget->objectName().toStdString();
    }
    EXPECT_EQ(app_->login_frame->title().toStdString(), "🔑 Đăng nhập");
    EXPECT_EQ(app_->pass_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(app_->email_entry->echoMode(), QLineEdit::Normal);
    // A widget gets its styled font when it is polished, normally on first show, so this forces it
    // before the size is read.
    app_->email_entry->ensurePolished();
    EXPECT_EQ(app_->email_entry->font().pointSize(), 14);
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(stack(), (Names{"login_frame", "snip_btn", "upload_btn", "copy_btn", "logout_btn",
                              "history_btn", "status_lbl", "quota_lbl"}));
    EXPECT_TRUE(app_->converted_text.empty());
}

TEST_F(WindowTest, PrefillTakesOnlyNonEmptyRememberedValues) {
    struct Case {
        std::optional<std::string> email, password;
        std::string shown_email, shown_password;
    };
    // Each field is judged by itself: an empty name with "pw" leaves the name blank but still
    // fills the password. A missing value and an empty one look the same in the entry.
    const std::vector<Case> cases = {
        {"0901", "pw", "0901", "pw"},         {"0901", std::nullopt, "0901", ""},
        {std::nullopt, std::nullopt, "", ""}, {"", "pw", "", "pw"},
        {"Nguyễn", "", "Nguyễn", ""},
    };
    for (const auto& c : cases) {
        destroy_app();
        memory_.remembered = {c.email, c.password};
        make_app();
        EXPECT_EQ(app_->email_entry->text().toStdString(), c.shown_email);
        EXPECT_EQ(app_->pass_entry->text().toStdString(), c.shown_password);
    }
}

TEST_F(WindowTest, EnterInAnEntryDoesNothing) {
    root_->show();
    // Both entries are filled, so a login set off by a key would not be held back for lack of
    // input.
    app_->email_entry->setText("0901");
    app_->pass_entry->setText("pw");
    QTest::keyClick(app_->email_entry, Qt::Key_Return);
    QTest::keyClick(app_->pass_entry, Qt::Key_Enter);
    // Gives anything a key press set off some passes of the event loop to show up before the
    // request and dialog lists are checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(service().requests().empty());
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_TRUE(app_->login_btn->isEnabled());
}

TEST_F(WindowTest, WideningStretchesPanelAndButtonsWhileEntriesKeepWidthAndStayCentred) {
    root_->show();
    root_->resize(1000, 1200);
    QCoreApplication::processEvents();
    const int entry_width = app_->email_entry->width();
    const int button_width = app_->snip_btn->width();
    const int login_width = app_->login_btn->width();
    root_->resize(1400, 1200);
    // Layout work may be waiting as posted events, so widths are read after these are processed.
    // The window grew by 1400 - 1000 = 400, all of which the buttons must take.
    QCoreApplication::processEvents();
    EXPECT_EQ(app_->email_entry->width(), entry_width);
    EXPECT_EQ(app_->snip_btn->width(), button_width + 400);
    EXPECT_EQ(app_->login_btn->width(), login_width + 400);
    const int centre = app_->email_entry->geometry().center().x();
    // The entry's position is relative to its parent, hence the comparison with half the frame's
    // width; two pixels allow for integer rounding.
    EXPECT_NEAR(centre, app_->login_frame->width() / 2, 2);
    EXPECT_EQ(app_->email_label->x(), app_->pass_label->x());
    EXPECT_LT(app_->email_label->x(), app_->email_entry->x());
}

}  // namespace
}  // namespace snip::test
