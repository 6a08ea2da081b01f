// The tray menu: its Vietnamese names in order, and what each entry does, logged out and in.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>

#include "app/tray.h"
#include "app_fixture.h"

namespace snip::test {
namespace {

// The menu's callbacks reach app_ and root_ through this, so the order matters: the base SetUp
// runs before the menu is built, and TearDown drops the menu before the base TearDown runs.
class TrayMenuTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Wired to the window's flows as main mode wires them.
        menu_.reset(app::make_tray_menu({[this] { app_->quick_snip(); },
                                         [this] { app_->upload_from_outside(); },
                                         [this] { app_->show_history(); },
                                         [this] {
                                             ++shown_;
                                             app_->bring_forward();
                                         },
                                         [this] { ++settings_shown_; }, [this] { root_->quit(); },
                                         [this] { app_->paste_from_outside(); }}));
    }
    void TearDown() override {
        menu_.reset();
        AppTest::TearDown();
    }

    // Finds an entry by its exact visible text. With no match it records a failure without
    // stopping the test and returns a blank action owned by the menu, so callers can trigger the
    // result without a null check.
    QAction* entry(const char* text) {
        for (QAction* action : menu_->actions())
            if (action->text() == QString::fromUtf8(text))
                return action;
        ADD_FAILURE() << "no entry " << text;
        return new QAction(menu_.get());
    }

    std::unique_ptr<QMenu> menu_;
    // Counts runs of the show-window callback, which also brings the window forward; the settings
    // callback does nothing but count.
    int shown_ = 0;
    int settings_shown_ = 0;
};

TEST_F(TrayMenuTest, EntriesInOrder) {
    // Separators are left out, so the list pins the order and spelling of the named entries but
    // not the grouping.
    std::vector<std::string> names;
    for (const QAction* action : menu_->actions())
        if (!action->isSeparator())
            names.push_back(action->text().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Chụp vùng màn hình", "Upload Ảnh/PDF...",
                                               "Nhận dạng ảnh trong clipboard", "Lịch sử",
                                               "Hiện cửa sổ", "Cài đặt...", "Thoát"}));
}

TEST_F(TrayMenuTest, LoggedOutEveryEntryLeadsToTheLoginPanel) {
    // The window is hidden again before each of the first four entries, so that finding it visible
    // afterwards proves this very entry brought it up.
    root_->hide();
    entry("Chụp vùng màn hình")->trigger();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "Vui lòng đăng nhập để chụp nhanh.");

    root_->hide();
    entry("Upload Ảnh/PDF...")->trigger();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_TRUE(dialogs_.calls().empty()) << "no file dialog before a login";

    root_->hide();
    entry("Nhận dạng ảnh trong clipboard")->trigger();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "Vui lòng đăng nhập trước khi upload.");

    root_->hide();
    entry("Hiện cửa sổ")->trigger();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_EQ(shown_, 1);
    EXPECT_TRUE(app_->login_panel_shown());

    entry("Cài đặt...")->trigger();
    EXPECT_EQ(settings_shown_, 1);
}

TEST_F(TrayMenuTest, UploadOpensTheFileDialogOnceLoggedInAndQuitClosesTheWindow) {
    script_good_service();
    login();
    entry("Upload Ảnh/PDF...")->trigger();
    ASSERT_TRUE(settle());
    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "open");

    // Also while closing the window would only hide it.
    bool closing = false;
    root_->set_close_handler([&] { closing = true; });
    root_->set_hide_on_close([] { return true; });
    entry("Thoát")->trigger();
    // With hide-on-close answering true, an invisible window alone could mean it was merely
    // hidden, so the flag set by the close handler is checked as well.
    EXPECT_TRUE(closing);
    EXPECT_FALSE(root_->isVisible());
}

}  // namespace
}  // namespace snip::test
