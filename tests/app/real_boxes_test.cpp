// The real message boxes, as the window's own code opens them: plain text, cut short, in the
// platform's look. Each box is closed as soon as its event loop runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app_fixture.h"

namespace snip::test {
namespace {

// What one real box showed when it opened.
struct OpenedBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::string title;
    std::string text;
    Qt::TextFormat format = Qt::AutoText;        // of the box
    Qt::TextFormat label_format = Qt::AutoText;  // of the label that shows the text
    bool platform_look = false;
};

// The application's own style with no style sheet over it, and the default palette of its
// class, for the widget and every widget in it.
bool has_platform_look(QWidget* widget) {
    QList<QWidget*> all = widget->findChildren<QWidget*>();
    all.prepend(widget);
    for (QWidget* w : all) {
        w->ensurePolished();
        if (w->style() != QApplication::style() || !w->styleSheet().isEmpty() ||
            w->palette() != QApplication::palette(w))
            return false;
    }
    return true;
}

// Notes every message box as it is shown and closes it from a zero-delay timer, which fires in
// the box's own event loop.
class BoxCloser final : public QObject {
public:
    BoxCloser() { qApp->installEventFilter(this); }
    ~BoxCloser() override { qApp->removeEventFilter(this); }
    std::vector<OpenedBox> opened;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show)
            return false;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        opened.push_back({box->icon(), box->windowTitle().toStdString(), box->text().toStdString(),
                          box->textFormat(), label ? label->textFormat() : Qt::AutoText,
                          has_platform_look(box)});
        QTimer::singleShot(0, box, [box] { box->done(0); });
        return false;
    }
};

class RealBoxTest : public AppTest {
protected:
    app::Dialogs& window_dialogs() override { return real_dialogs_; }
    app::QtDialogs real_dialogs_;
    BoxCloser closer_;
};

const std::string TAGGED =
    "Check session failed: <html><body><b>Phiên</b> <a href=\"https://elsewhere.example/\">"
    "đăng nhập</a></body></html>";

// Copies of `word` up to about 4 MB.
std::string about_4_mb(const std::string& word) {
    std::string text;
    text.reserve(4'000'000 + word.size());
    while (text.size() < 4'000'000)
        text += word;
    return text;
}

// The first 299 characters of a text of repeated ASCII or Vietnamese words, then "…".
std::string cut_at_299(const std::string& text) {
    return QString::fromStdString(text).left(299).toStdString() + "…";
}

TEST_F(RealBoxTest, EveryKindShowsItsTextAsPlainTextCutShortInThePlatformLook) {
    root_->show();
    const std::string huge_words = about_4_mb("lỗi dịch vụ ");
    const std::string huge_line = about_4_mb("x");
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> texts = {
        {TAGGED, TAGGED},
        {huge_words, cut_at_299(huge_words)},
        {huge_line, std::string(299, 'x') + "…"},
    };
    using Open = void (app::Dialogs::*)(QWidget*, const std::string&, const std::string&);
    const std::vector<std::pair<Open, QMessageBox::Icon>> kinds = {
        {&app::Dialogs::error_box, QMessageBox::Critical},
        {&app::Dialogs::warning_box, QMessageBox::Warning},
        {&app::Dialogs::info_box, QMessageBox::Information},
    };
    for (const auto& [open, icon] : kinds) {
        for (const auto& c : texts) {
            closer_.opened.clear();
            (real_dialogs_.*open)(root_, "Tiêu đề", c.text);
            ASSERT_EQ(closer_.opened.size(), 1u);
            const OpenedBox& box = closer_.opened[0];
            EXPECT_EQ(box.icon, icon);
            EXPECT_EQ(box.title, "Tiêu đề");
            EXPECT_EQ(box.text, c.shown);
            EXPECT_EQ(box.format, Qt::PlainText);
            EXPECT_EQ(box.label_format, Qt::PlainText);
            EXPECT_TRUE(box.platform_look) << box.text.substr(0, 40);
        }
    }
}

TEST_F(RealBoxTest, DialogsOverTheWindowKeepThePlatformLookWhileTheWindowKeepsItsOwn) {
    root_->show();
    // Any dialog over the window; a file dialog would do too, but it starts a thread of Qt's
    // own that the thread sanitizer cannot follow.
    QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok, root_);
    QInputDialog input(root_);
    EXPECT_TRUE(has_platform_look(&box));
    EXPECT_TRUE(has_platform_look(&input));

    // The window's own widgets still wear the sheet.
    app_->status_lbl->ensurePolished();
    EXPECT_EQ(app_->status_lbl->palette().color(app_->status_lbl->foregroundRole()),
              QColor("#ffcc00"));
    app_->login_btn->ensurePolished();
    EXPECT_NE(app_->login_btn->style(), QApplication::style());
}

// Failures of the login worker reach the real box through the UI bridge.
TEST_F(RealBoxTest, LoginFailuresShowTheServiceTextPlainAndShort) {
    const std::string huge = about_4_mb("Sai mật khẩu ");
    struct Case {
        const char* what;
        ScriptedReply login, check;
        std::string title, shown;
    };
    const std::vector<Case> cases = {
        {"refused with a 4 MB message",
         ScriptedReply::json(R"({"status": "error", "message": ")" + huge + "\"}"),
         ScriptedReply::json(R"({"status": "ok"})"), "Login failed", cut_at_299(huge)},
        {"session check answers HTML",
         ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=s1; Path=/"),
         ScriptedReply::html(TAGGED.substr(std::string("Check session failed: ").size())),
         "Login error", TAGGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        closer_.opened.clear();
        service().reply("POST", "/users/api/login/", c.login);
        service().reply("GET", "/users/api/check_session/", c.check);
        login();
        ASSERT_EQ(closer_.opened.size(), 1u);
        const OpenedBox& box = closer_.opened[0];
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.text, c.shown);
        EXPECT_EQ(box.label_format, Qt::PlainText);
        EXPECT_EQ(app_->status_lbl->text().toStdString(), "❌ Đăng nhập thất bại");
    }
}

}  // namespace
}  // namespace snip::test
