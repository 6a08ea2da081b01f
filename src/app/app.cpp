/*
 * Builds the main window's widgets inside the `root` that the caller supplies, joins them to the
 * flows of App, and moves the login panel in and out of the vertical stack. The constructor sizes
 * and places `root` before it builds the controls; prefill_login writes into those controls, so it
 * needs a finished App. The methods that remove and restore the panel share outer_layout_, where
 * the panel sits as spacer, widget, spacer and a stretch comes last. A click only calls an App
 * method, while the history's signals drive the history button and the status line.
 */
#include "app/app.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include "app/platform/notification.h"
#include "app/window_look.h"
#include "base/build_config.h"

namespace snip::app {
namespace {

QFont ui_font(int points, bool bold = false, bool italic = false) {
    QFont font(QStringLiteral("Segoe UI"), points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Hands the widget back with its own type, so that creating it, naming it and storing it in a
// typed member fit in one expression.
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// An entry as wide as 50 average characters of its own font, plus its inner margins.
void size_entry(QLineEdit* entry) {
    // The font is set first because the width is measured from it: at 9 pixels an average
    // character, the entry gets 9 * 50 + 2 * 8 + 4 = 470.
    entry->setFont(ui_font(14));
    const int chars = QFontMetrics(entry->font()).averageCharWidth() * 50;
    entry->setFixedWidth(chars + 2 * 8 + 4);
}

// Space above and below a widget: neighbours' spaces add up, as in a packed stack.
void add_spaced(QVBoxLayout* layout,
                QWidget* widget,
                int above,
                int below,
                Qt::Alignment align = {}) {
    // Each call adds three items, since a spacing of 0 still makes a spacer; take_login_panel_out
    // counts on this shape.
    layout->addSpacing(above);
    layout->addWidget(widget, 0, align);
    layout->addSpacing(below);
}

}  // namespace

App::App(QWidget* root_window, Dialogs& dialogs, local::LoginMemory& login_memory)
    : root(root_window),
      dialogs_(dialogs),
      login_memory_(login_memory),
      worker_boxes_(std::make_shared<WorkerBoxes>(dialogs, root_window)) {
    root->setObjectName(QStringLiteral("root"));
    root->setWindowTitle(QString::fromUtf8(config::site_display_name) +
                         QStringLiteral("/DOKRA V2"));

    const QScreen* screen = QGuiApplication::primaryScreen();
    root->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // With no primary screen the position is worked out as if for one of 1920 by 1080.
    root->move(initial_window_position(screen ? screen->geometry().size() : QSize(1920, 1080)));
    root->setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);

    // The control pointers have no value before this call, so nothing above it may touch a
    // control.
    build_controls();
    converted_text.clear();
    notify = show_notification;
}

App::~App() {
    // Runs before the members are destroyed, so `history` still exists while its window goes. The
    // QPointer is null if the window was never made or is already gone, and deleting null does
    // nothing.
    delete history_window_;
}

void App::prefill_login() {
    const local::RememberedLogin remembered = login_memory_.load_login();
    // A missing or empty value leaves the entry as it is, and each entry is filled independently
    // of the other.
    if (remembered.email && !remembered.email->empty())
        email_entry->setText(QString::fromStdString(*remembered.email));
    if (remembered.password && !remembered.password->empty())
        pass_entry->setText(QString::fromStdString(*remembered.password));
    // Needs both values: a remembered email without its password fills one entry but leaves this
    // false.
    login_remembered_ = remembered.email && !remembered.email->empty() && remembered.password &&
                        !remembered.password->empty();
}

void App::build_controls() {
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    // Ownership follows Qt's parents: `root` destroys this frame and the frame its controls, so
    // App deletes none of them.
    outer_frame_ = named(new QFrame(root), "outer_frame");
    root_layout->addWidget(outer_frame_);
    // The sheet covers the window's own widgets only: boxes and dialogs open over `root`, beside
    // this frame, and keep the platform's look.
    outer_frame_->setStyleSheet(main_style_sheet());

    outer_layout_ = new QVBoxLayout(outer_frame_);
    outer_layout_->setContentsMargins(30, 30, 30, 30);
    // The gaps come from add_spaced alone; a layout spacing would be added on top of them.
    outer_layout_->setSpacing(0);

    login_frame = named(new QGroupBox(QStringLiteral("🔑 Đăng nhập"), outer_frame_), "login_frame");
    login_frame->setFont(ui_font(12, true));
    auto* login_layout = new QVBoxLayout(login_frame);
    login_layout->setContentsMargins(15, 15, 15, 15);
    login_layout->setSpacing(0);

    email_label =
        named(new QLabel(QStringLiteral("Username (Phone):"), login_frame), "email_label");
    email_entry = named(new QLineEdit(login_frame), "email_entry");
    pass_label = named(new QLabel(QStringLiteral("Password:"), login_frame), "pass_label");
    pass_entry = named(new QLineEdit(login_frame), "pass_entry");
    pass_entry->setEchoMode(QLineEdit::Password);
    login_btn = named(new QPushButton(QStringLiteral("🔐 Đăng nhập"), login_frame), "login_btn");
    size_entry(email_entry);
    size_entry(pass_entry);

    login_layout->addWidget(email_label, 0, Qt::AlignLeft);
    add_spaced(login_layout, email_entry, 6, 6, Qt::AlignHCenter);
    login_layout->addWidget(pass_label, 0, Qt::AlignLeft);
    add_spaced(login_layout, pass_entry, 6, 6, Qt::AlignHCenter);
    add_spaced(login_layout, login_btn, 10, 10);

    snip_btn = named(new QPushButton(QStringLiteral("📸 Kéo vùng chụp để chuyển đổi"),
                                     outer_frame_),
                     "snip_btn");
    upload_btn =
        named(new QPushButton(QStringLiteral("📂 Upload Ảnh/PDF để chuyển đổi"), outer_frame_),
              "upload_btn");
    copy_btn = named(new QPushButton(QStringLiteral("📋 Copy text thô (Markdown)"), outer_frame_),
                     "copy_btn");
    logout_btn = named(new QPushButton(QStringLiteral("🚪 Đăng xuất"), outer_frame_), "logout_btn");
    history_btn = named(new QPushButton(QStringLiteral("🕘 Lịch sử"), outer_frame_), "history_btn");
    status_lbl = named(new QLabel(QStringLiteral("Sẵn sàng"), outer_frame_), "status_lbl");
    quota_lbl = named(new QLabel(QString(), outer_frame_), "quota_lbl");
    // Both lines may show the service's text: as it is, never as markup.
    for (QLabel* line : {status_lbl, quota_lbl}) {
        line->setFont(ui_font(11, false, true));
        line->setTextFormat(Qt::PlainText);
    }
    quota_lbl->setAlignment(Qt::AlignHCenter);

    add_spaced(outer_layout_, login_frame, 15, 15);
    for (QPushButton* button : {snip_btn, upload_btn, copy_btn, logout_btn, history_btn}) {
        add_spaced(outer_layout_, button, 15, 15);
        // login_btn isn't in this list, so it is the one button that can be clicked at first.
        button->setEnabled(false);
    }
    add_spaced(outer_layout_, status_lbl, 20, 0, Qt::AlignLeft);
    add_spaced(outer_layout_, quota_lbl, 10, 0, Qt::AlignHCenter);
    // Takes the spare height, which keeps the widgets at the top. put_login_panel_at_end expects
    // it to be the last item.
    outer_layout_->addStretch(1);

    for (QPushButton* button :
         {login_btn, snip_btn, upload_btn, copy_btn, logout_btn, history_btn}) {
        button->setFont(ui_font(12, true));
        button->setAutoDefault(false);
    }
    for (QLabel* label : {email_label, pass_label})
        label->setFont(ui_font(12));

    // The lambdas drop the signal's `checked` argument and let do_logout take its default, empty
    // `then`.
    QObject::connect(login_btn, &QPushButton::clicked, [this] { do_login(); });
    QObject::connect(logout_btn, &QPushButton::clicked, [this] { do_logout(); });
    QObject::connect(snip_btn, &QPushButton::clicked, [this] { do_snip(); });
    QObject::connect(upload_btn, &QPushButton::clicked, [this] { upload_local_file(); });
    QObject::connect(copy_btn, &QPushButton::clicked, [this] { copy_text(); });
    // The history is there logged in or not, whenever it holds anything.
    QObject::connect(history_btn, &QPushButton::clicked, [this] { show_history(); });
    // Asks the history anew at each change, so the button also goes grey when the last entry is
    // removed. With the button as context, the connection ends when the button is destroyed.
    QObject::connect(&history, &TextHistory::changed, history_btn,
                     [this] { history_btn->setEnabled(!history.entries().empty()); });
    QObject::connect(&history, &TextHistory::file_unreadable, status_lbl,
                     [this](const QString& line) { status_lbl->setText(line); });
    // The shortcut doesn't depend on the button: it calls show_history even while the history is
    // empty and the button disabled.
    auto* history_keys = new QShortcut(QKeySequence(QStringLiteral("Ctrl+H")), root);
    QObject::connect(history_keys, &QShortcut::activated, [this] { show_history(); });
    _take_pastes_and_drops();
}

// Goes by the panel's place in the layout, not its visibility, so the answer holds while the whole
// window is hidden.
bool App::login_panel_shown() const {
    return outer_layout_->indexOf(login_frame) >= 0;
}

// The panel and the spaces around it leave the stack together; the widgets below move up.
void App::take_login_panel_out() {
    const int at = outer_layout_->indexOf(login_frame);
    if (at < 0)
        return;
    const int first = std::max(0, at - 1);
    // `first` stays put because each removal moves the later items down. In the stack as built,
    // the panel is at 1, so index 0 is taken three times: spacer, panel, spacer.
    for (int i = 0; i < 3 && first < outer_layout_->count(); ++i) {
        QLayoutItem* item = outer_layout_->takeAt(first);
        delete item;  // spacer items, or the widget item of the panel (the panel itself stays)
    }
    // Out of the layout the panel is still a child of the frame and would go on being drawn at its
    // old place.
    login_frame->hide();
}

// Puts back the three items that take_login_panel_out removes, so the two can alternate. With 22
// items left the stretch is at 21; spacer, panel and spacer go in at 21, 22 and 23, and the
// stretch ends at 24.
void App::put_login_panel_at_end() {
    if (login_panel_shown())
        return;
    const int stretch_at = outer_layout_->count() - 1;  // the stretch stays last
    outer_layout_->insertSpacing(stretch_at, 10);
    outer_layout_->insertWidget(stretch_at + 1, login_frame);
    outer_layout_->insertSpacing(stretch_at + 2, 10);
    login_frame->show();
}

}  // namespace snip::app
