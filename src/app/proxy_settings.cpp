/*
 * Keeps the proxy choice in QSettings and lets the settings dialog edit it. Loading corrects what
 * the stored values get wrong, and saving writes the same four keys back. The dialog fills its
 * entries from settings_.proxy; a later edit makes proxy_changed rebuild the whole choice from the
 * widgets. The password is not among the keys: it goes to the credential store, when there is one.
 * build_proxy_controls has to run first, as the other dialog methods use the widgets it creates.
 */
#include "app/proxy_settings.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/settings.h"
#include "base/debug_log.h"

namespace snip::app {
namespace {

// Loading and saving share these keys and mode words; changing one orphans what users have already
// stored.
const char* const MODE_KEY = "proxy/mode";
const char* const HOST_KEY = "proxy/host";
const char* const PORT_KEY = "proxy/port";
const char* const USER_KEY = "proxy/user";
const char* const NONE_VALUE = "none";
const char* const SYSTEM_VALUE = "system";
const char* const OWN_VALUE = "own";

// A host name is at most 253 characters; a longer entry in the file is not one.
constexpr int MAX_HOST_CHARACTERS = 255;
constexpr int MAX_USER_CHARACTERS = 255;
constexpr int DEFAULT_PORT = 3128;

}  // namespace

service::ProxyChoice load_proxy_choice(const QSettings& stored) {
    using Kind = service::ProxyChoice::Kind;
    service::ProxyChoice choice;
    const QString mode = stored.value(QLatin1String(MODE_KEY)).toString();
    const QString host = stored.value(QLatin1String(HOST_KEY)).toString().trimmed();
    bool port_ok = false;
    const int port = stored.value(QLatin1String(PORT_KEY)).toInt(&port_ok);
    choice.host = host.left(MAX_HOST_CHARACTERS).toStdString();
    // A missing, non-numeric or out-of-range port becomes the default: "abc" and 70000 both give
    // 3128, while 8080 is kept.
    choice.port = port_ok && port >= 1 && port <= 65535 ? port : DEFAULT_PORT;
    choice.user =
        stored.value(QLatin1String(USER_KEY)).toString().left(MAX_USER_CHARACTERS).toStdString();
    // Any other mode, a missing one included, leaves the kind that ProxyChoice starts with.
    if (mode == QLatin1String(NONE_VALUE))
        choice.kind = Kind::None;
    // An own proxy without a host can't be followed: the system's is the one that can.
    else if (mode == QLatin1String(OWN_VALUE) && !choice.host.empty())
        choice.kind = Kind::Own;
    return choice;
}

// Host, port and user are written whatever the kind, so switching to another mode and back doesn't
// lose them.
void save_proxy_choice(QSettings& stored, const service::ProxyChoice& choice) {
    using Kind = service::ProxyChoice::Kind;
    const char* mode = choice.kind == Kind::None  ? NONE_VALUE
                       : choice.kind == Kind::Own ? OWN_VALUE
                                                  : SYSTEM_VALUE;
    stored.setValue(QLatin1String(MODE_KEY), QLatin1String(mode));
    stored.setValue(QLatin1String(HOST_KEY), QString::fromStdString(choice.host));
    stored.setValue(QLatin1String(PORT_KEY), choice.port);
    stored.setValue(QLatin1String(USER_KEY), QString::fromStdString(choice.user));
}

QLayout* SettingsDialog::build_proxy_controls() {
    using Kind = service::ProxyChoice::Kind;
    const service::ProxyChoice& choice = settings_.proxy;
    proxy_none = new QRadioButton(QStringLiteral("Không dùng proxy"), this);
    proxy_system = new QRadioButton(QStringLiteral("Proxy của hệ thống"), this);
    proxy_own = new QRadioButton(QStringLiteral("Proxy riêng"), this);
    // An explicit group makes these three exclusive among themselves, apart from other radio
    // buttons with the same parent.
    auto* group = new QButtonGroup(this);
    for (QRadioButton* button : {proxy_none, proxy_system, proxy_own})
        group->addButton(button);
    (choice.kind == Kind::None  ? proxy_none
     : choice.kind == Kind::Own ? proxy_own
                                : proxy_system)
        ->setChecked(true);

    proxy_host = new QLineEdit(QString::fromStdString(choice.host), this);
    proxy_host->setAccessibleName(QStringLiteral("Địa chỉ proxy"));
    // The same limit as in loading, so a host typed here isn't cut when it is read back.
    proxy_host->setMaxLength(MAX_HOST_CHARACTERS);
    proxy_port = new QSpinBox(this);
    proxy_port->setAccessibleName(QStringLiteral("Cổng proxy"));
    proxy_port->setRange(1, 65535);
    proxy_port->setValue(choice.port);
    proxy_user = new QLineEdit(QString::fromStdString(choice.user), this);
    proxy_user->setAccessibleName(QStringLiteral("Tên đăng nhập proxy"));
    proxy_user->setPlaceholderText(QStringLiteral("Để trống nếu proxy không cần đăng nhập"));
    proxy_user->setMaxLength(MAX_USER_CHARACTERS);
    proxy_password = new QLineEdit(this);
    proxy_password->setAccessibleName(QStringLiteral("Mật khẩu proxy"));
    proxy_password->setEchoMode(QLineEdit::Password);
    proxy_password->setPlaceholderText(QStringLiteral("Để trống: giữ mật khẩu đã lưu"));
    auto* note =
        new QLabel(QStringLiteral("Thay đổi proxy có hiệu lực từ lần đăng nhập sau."), this);
    note->setWordWrap(true);

    auto* own = new QFormLayout;
    own->addRow(QStringLiteral("Địa chỉ:"), proxy_host);
    own->addRow(QStringLiteral("Cổng:"), proxy_port);
    own->addRow(QStringLiteral("Tên đăng nhập:"), proxy_user);
    own->addRow(QStringLiteral("Mật khẩu:"), proxy_password);
    auto* column = new QVBoxLayout;
    for (QRadioButton* button : {proxy_none, proxy_system, proxy_own})
        column->addWidget(button);
    column->addLayout(own);
    column->addWidget(note);

    // The password entry also needs a store to write to. proxy_passwords_ is read at each call, so
    // a store given later counts from the next toggle.
    auto enable_own = [this] {
        const bool on = proxy_own->isChecked();
        for (QWidget* entry : std::initializer_list<QWidget*>{proxy_host, proxy_port, proxy_user})
            entry->setEnabled(on);
        proxy_password->setEnabled(on && proxy_passwords_);
    };
    enable_own();
    // Connected only after the entries are filled, so filling them doesn't report a change. A
    // switch toggles two buttons, the one left and the one chosen; testing `on` reports it once.
    for (QRadioButton* button : {proxy_none, proxy_system, proxy_own})
        connect(button, &QRadioButton::toggled, this, [this, enable_own](bool on) {
            enable_own();
            if (on)
                proxy_changed();
        });
    for (QLineEdit* entry : {proxy_host, proxy_user, proxy_password})
        connect(entry, &QLineEdit::editingFinished, this, &SettingsDialog::proxy_changed);
    connect(proxy_port, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &SettingsDialog::proxy_changed);
    return column;
}

// The pointer is kept, so the store must stay valid while the dialog can report changes. Null
// disables the password entry.
void SettingsDialog::keep_proxy_passwords_in(local::CredentialStore* passwords) {
    proxy_passwords_ = passwords;
    proxy_password->setEnabled(proxy_own->isChecked() && proxy_passwords_);
}

void SettingsDialog::proxy_changed() {
    using Kind = service::ProxyChoice::Kind;
    service::ProxyChoice choice;
    choice.host = proxy_host->text().trimmed().toStdString();
    choice.port = proxy_port->value();
    choice.user = proxy_user->text().trimmed().toStdString();
    // With the own proxy selected but a host of only spaces, the trimmed host is empty and the
    // choice is System; once a host is entered, the next call gives Own.
    choice.kind = proxy_none->isChecked()                          ? Kind::None
                  : proxy_own->isChecked() && !choice.host.empty() ? Kind::Own
                                                                   : Kind::System;
    // A password typed is kept for this user at this proxy, also when the address changes
    // after it; the entry is never read back into the dialog.
    const std::string password = proxy_password->text().toStdString();
    if (proxy_passwords_ && !password.empty() && !choice.user.empty() && !choice.host.empty()) {
        // The credential's name is derived from the choice just built, so host and user must be
        // final by now. A failed write is only logged, and the rest of the choice still takes
        // effect.
        const auto written =
            proxy_passwords_->write_password(service::proxy_credential_user(choice), password);
        if (!written.ok())
            debug("Proxy password not saved:", written.error());
    }
    // Stored before changed() is called, so that the new choice is already in settings_ by then.
    settings_.proxy = choice;
    changed();
}

}  // namespace snip::app
