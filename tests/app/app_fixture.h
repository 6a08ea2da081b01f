// A main window on the offscreen platform, wired to the test service, with recorded boxes and
// an in-memory remembered login.
#pragma once

#include <QCoreApplication>
#include <QLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "app/main_window.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "service_fixture.h"
#include "support/fake_dialogs.h"

namespace snip::test {

class MemoryLoginMemory final : public local::LoginMemory {
public:
    local::RememberedLogin remembered;
    std::vector<std::pair<std::string, std::string>> saved;
    local::RememberedLogin load_login() override { return remembered; }
    bool save_throws = false;  // breaks the promise never to fail, to reach the caller's guard
    void save_login(const std::string& email, const std::string& password) override {
        if (save_throws)
            throw std::runtime_error("remembering failed");
        saved.emplace_back(email, password);
    }
};

inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class AppTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        make_app();
    }
    void TearDown() override {
        settle_workers();
        destroy_app();
    }

    // Waits until no worker runs and the tasks they posted have run: a flow's quiet end.
    static bool settle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return pump_until(
            [] {
                if (app::running_workers() != 0)
                    return false;
                for (int i = 0; i < 20; ++i)
                    QCoreApplication::processEvents();
                return app::running_workers() == 0;
            },
            limit);
    }

    // Lets every worker of the window end (answering what they ask of the UI thread) before
    // the window goes: none may still run into the next test's window or session.
    void settle_workers() {
        if (pump_until([] { return app::running_workers() == 0; }, std::chrono::seconds(30)))
            return;
        service().reset();  // releases replies that are still being held back
        ASSERT_TRUE(pump_until([] { return app::running_workers() == 0; }))
            << app::running_workers() << " workers still running";
    }

    void make_app() {
        root_ = new app::MainWindow;
        app::install_ui_bridge(root_);
        app_ = std::make_unique<app::App>(root_, window_dialogs(), memory_);
        app_->prefill_login();
    }
    void destroy_app() {
        delete root_;
        root_ = nullptr;
        app_.reset();
    }
    // A new window on a fresh session, for the next case of a table.
    void start_over() {
        settle_workers();
        destroy_app();
        ServiceTest::SetUp();
        memory_ = MemoryLoginMemory();
        make_app();
    }

    // Object names of the outer frame's stack, top to bottom.
    std::vector<std::string> stack() const {
        std::vector<std::string> names;
        QLayout* layout = app_->snip_btn->parentWidget()->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* w = layout->itemAt(i)->widget())
                names.push_back(w->objectName().toStdString());
        return names;
    }

    // Scripts a service that accepts the login and holds it on this device.
    void script_good_service(int remaining = 88) {
        service().reply("POST", "/users/api/login/",
                        ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=s1; Path=/"));
        service().reply("GET", "/users/api/check_session/",
                        ScriptedReply::json(R"({"status": "ok"})"));
        service().reply("GET", "/accounts/login/", ScriptedReply::html("<html>login</html>"));
        service().reply(
            "GET", "/dokrav2/api/quota/",
            ScriptedReply::json(R"({"status": "ok", "used_total": 12, "max_total_pages": 100, )"
                                R"("remaining_total": )" +
                                std::to_string(remaining) + "}"));
        service().reply("POST", "/users/api/logout/", ScriptedReply::json(R"({"status": "ok"})"));
    }

    // Types into the entries, clicks the login button and waits for the flow to end.
    void login(const QString& email = "0901234567", const QString& password = "secret") {
        app_->email_entry->setText(email);
        app_->pass_entry->setText(password);
        app_->login_btn->click();
        ASSERT_TRUE(pump_until([&] { return app_->login_btn->isEnabled(); }));
        ASSERT_TRUE(settle());
    }

    // The boxes the window is given: the recording fake, unless a suite wants the real ones.
    virtual app::Dialogs& window_dialogs() { return dialogs_; }

    std::vector<std::string> enabled_buttons() const {
        std::vector<std::string> names;
        for (QPushButton* b :
             {app_->login_btn, app_->snip_btn, app_->upload_btn, app_->copy_btn, app_->logout_btn})
            if (b->isEnabled())
                names.push_back(b->objectName().toStdString());
        return names;
    }

    FakeDialogs dialogs_;
    MemoryLoginMemory memory_;
    app::MainWindow* root_ = nullptr;
    std::unique_ptr<app::App> app_;
};

}  // namespace snip::test
