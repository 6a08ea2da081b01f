// The proxy in the settings: what is stored (never its password), the dialog's controls and the
// credential store they write to, and the login that goes the way the settings say.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include "../local/memory_credential_store.h"
#include "app/settings.h"
#include "app_fixture.h"
#include "support/test_proxy.h"

namespace snip::test {
namespace {

using app::Settings;
using service::ProxyChoice;
using Kind = service::ProxyChoice::Kind;

// Checks that the proxy choice survives storage, that the dialog's controls produce it, and that a
// login follows it. The first fixture points QSettings at a temporary folder, so saving, loading
// and reading raw bytes all concern one throwaway file. Dialogs it builds append each reported
// change to changes_ and save it at once, while passwords go to an in-memory store. The second
// fixture logs in through the window and judges the route by the requests a local test proxy
// received, or by the error box when nothing listens on the port.
class ProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // setPath affects only QSettings objects created after it, so it has to run before the
        // first load or save of a test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    }
    QString stored_file() const { return folder_.filePath("snip_app/snip_app.conf"); }
    void write_file(const QByteArray& text) {
        QFile file(stored_file());
        // QFile does not create missing folders, so the folder must exist before the open.
        // WriteOnly then truncates, and each call replaces the previous text.
        ASSERT_TRUE(QDir().mkpath(folder_.filePath("snip_app")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A file that can't be opened reads as empty, so a check that something is absent from it
    // means nothing until the bytes are known to be non-empty.
    QByteArray file_bytes() const {
        QFile file(stored_file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The change callback captures the fixture and the dialog is given the address of its password
    // store, so the dialog must be destroyed before the fixture.
    std::unique_ptr<app::SettingsDialog> dialog(const Settings& settings = {}) {
        auto made = std::make_unique<app::SettingsDialog>(
            settings, true, [](const QKeySequence&) { return app::GrabOutcome::Grabbed; },
            [this](const Settings& changed) {
                changes_.push_back(changed);
                app::save_settings(changed);
            });
        made->keep_proxy_passwords_in(&proxy_passwords_);
        return made;
    }

    QTemporaryDir folder_;
    std::vector<Settings> changes_;
    MemoryCredentialStore proxy_passwords_;
};

TEST_F(ProxySettingsTest, TheChoiceIsStoredAndUnreadableValuesGiveTheSystemsProxy) {
    EXPECT_EQ(app::load_settings().proxy.kind, Kind::System);

    Settings chosen;
    chosen.proxy = {Kind::Own, "proxy.corp", 8080, "bob"};
    app::save_settings(chosen);
    ProxyChoice loaded = app::load_settings().proxy;
    EXPECT_EQ(loaded.kind, Kind::Own);
    EXPECT_EQ(loaded.host, "proxy.corp");
    EXPECT_EQ(loaded.port, 8080);
    EXPECT_EQ(loaded.user, "bob");

    struct Case {
        QByteArray file;
        Kind kind;
        int port;
    };
    // A bad port costs only the port: 99999 is above 65535 and "abc" is no number, so both load as
    // 3128 while the mode stays Own. A blank host costs the mode instead: it loads as System,
    // though its port 8080 is still read. A mode that is not a known word also gives System.
    const Case cases[] = {
        {"[proxy]\nmode=none\n", Kind::None, 3128},
        {"[proxy]\nmode=own\nhost=p\nport=99999\n", Kind::Own, 3128},
        {"[proxy]\nmode=own\nhost=p\nport=abc\n", Kind::Own, 3128},
        {"[proxy]\nmode=own\nhost=\"  \"\nport=8080\n", Kind::System, 8080},
        {"[proxy]\nmode=socks\nhost=p\n", Kind::System, 3128},
        {"[proxy]\nmode=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5)\n", Kind::System, 3128},
    };
    for (const Case& c : cases) {
        write_file(c.file);
        loaded = app::load_settings().proxy;
        EXPECT_EQ(loaded.kind, c.kind) << c.file.constData();
        EXPECT_EQ(loaded.port, c.port) << c.file.constData();
    }
}

TEST_F(ProxySettingsTest, TheDialogsControlsMakeTheChoiceAndKeepThePasswordInTheProxysStore) {
    auto settings = dialog();
    EXPECT_TRUE(settings->proxy_system->isChecked());
    EXPECT_EQ(settings->proxy_host->accessibleName(), "Địa chỉ proxy");
    EXPECT_EQ(settings->proxy_port->accessibleName(), "Cổng proxy");
    EXPECT_EQ(settings->proxy_user->accessibleName(), "Tên đăng nhập proxy");
    EXPECT_EQ(settings->proxy_password->accessibleName(), "Mật khẩu proxy");
    EXPECT_EQ(settings->proxy_password->echoMode(), QLineEdit::Password);
    // The own proxy's entries are for the own proxy only.
    EXPECT_FALSE(settings->proxy_host->isEnabled());
    EXPECT_FALSE(settings->proxy_password->isEnabled());

    settings->proxy_own->setChecked(true);
    EXPECT_TRUE(settings->proxy_host->isEnabled());
    EXPECT_TRUE(settings->proxy_password->isEnabled());
    settings->proxy_host->setText(" proxy.corp ");
    // setText does not emit editingFinished, so the test emits it by hand to stand for the user
    // leaving the field.
    emit settings->proxy_host->editingFinished();
    settings->proxy_port->setValue(8080);
    settings->proxy_user->setText("bob");
    settings->proxy_password->setText("pr0xy-Secret");
    emit settings->proxy_password->editingFinished();

    ASSERT_FALSE(changes_.empty());
    const ProxyChoice chosen = changes_.back().proxy;
    EXPECT_EQ(chosen.kind, Kind::Own);
    // The host was typed as " proxy.corp " and must arrive trimmed, since it is also part of the
    // key the password is stored under.
    EXPECT_EQ(chosen.host, "proxy.corp");
    EXPECT_EQ(chosen.port, 8080);
    EXPECT_EQ(chosen.user, "bob");
    EXPECT_EQ(proxy_passwords_.password_of("bob@proxy.corp:8080"), "pr0xy-Secret");
    EXPECT_EQ(app::load_settings().proxy.host, "proxy.corp");
    // Without this, a missing file would let the next check pass.
    EXPECT_FALSE(file_bytes().isEmpty());
    EXPECT_FALSE(file_bytes().contains("pr0xy-Secret"));

    // An empty password entry keeps what is stored; the other choices are one click each.
    settings->proxy_password->clear();
    emit settings->proxy_password->editingFinished();
    EXPECT_EQ(proxy_passwords_.password_of("bob@proxy.corp:8080"), "pr0xy-Secret");
    settings->proxy_none->setChecked(true);
    EXPECT_EQ(changes_.back().proxy.kind, Kind::None);
    EXPECT_FALSE(settings->proxy_host->isEnabled());
    settings->proxy_system->setChecked(true);
    EXPECT_EQ(changes_.back().proxy.kind, Kind::System);
}

// The window's login, as main mode sets it up: the route of the choice made when the button is
// pressed, found on the login's worker.
class ProxyLoginTest : public AppTest {};

TEST_F(ProxyLoginTest, TheLoginGoesTheWayTheSettingsSay) {
    script_good_service();
    TestProxy proxy(TestProxy::Login{"bob", "pw"});
    ProxyChoice choice{Kind::Own, "127.0.0.1", proxy.port(), "bob"};
    auto passwords = std::make_shared<MemoryCredentialStore>();
    // The key is derived from the choice, so the proxy must already have its port when the
    // password is filed.
    passwords->passwords[service::proxy_credential_user(choice)] = "pw";
    // Captured by reference, so changing the local choice later changes what the next login is
    // told.
    app_->proxy_choice = [&] { return choice; };
    app_->proxy_passwords = passwords;

    login();
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_TRUE(app_->logout_btn->isEnabled());
    const auto tunnels = proxy.requests();
    ASSERT_FALSE(tunnels.empty());
    EXPECT_EQ(tunnels.back().target, "127.0.0.1:" + std::to_string(service().port()));
    EXPECT_EQ(tunnels.back().answer, 200);

    // The next login follows a change made meanwhile: no proxy.
    app_->logout_btn->click();
    ASSERT_TRUE(settle());
    // Counted once the logout has settled, so that its own traffic can't be mistaken for the
    // second login's.
    const std::size_t before = proxy.requests().size();
    choice.kind = Kind::None;
    start_fresh_session();
    script_good_service();
    login();
    EXPECT_TRUE(app_->logout_btn->isEnabled());
    EXPECT_EQ(proxy.requests().size(), before);
}

TEST_F(ProxyLoginTest, AProxyThatIsDownIsNamedInTheLoginsBox) {
    script_good_service();
    const int dead = closed_port();
    app_->proxy_choice = [dead] { return ProxyChoice{Kind::Own, "127.0.0.1", dead, ""}; };
    app_->proxy_passwords = std::make_shared<MemoryCredentialStore>();
    login();
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].title, "Login error");
    EXPECT_NE(dialogs_.calls()[0].text.find("proxy 127.0.0.1:" + std::to_string(dead)),
              std::string::npos)
        << dialogs_.calls()[0].text;
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "❌ Đăng nhập thất bại");
}

}  // namespace
}  // namespace snip::test
