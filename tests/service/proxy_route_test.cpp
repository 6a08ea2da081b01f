// The real session through a real CONNECT proxy on loopback to the real test service: what the
// proxy carries, a proxy that asks for a login, one that is down or can't reach the service, and
// the choice of no proxy against an environment that names a dead one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/debug_log.h"
#include "memory_credential_store.h"
#include "service/account.h"
#include "service/proxy.h"
#include "service_fixture.h"
#include "support/environment.h"
#include "support/recording_boxes.h"
#include "support/test_proxy.h"

namespace snip::test {
namespace {

using namespace paths;
using service::ProxyChoice;

class ProxyRouteTest : public ServiceTest {
protected:
    void SetUp() override { fresh(); }
    // A new session (no connection kept from before) on a service that takes every login.
    void fresh() {
        start_fresh_session();
        service().reply("POST", LOGIN, ScriptedReply::json(R"({"status": "ok"})"));
        service().reply("GET", CHECK, ScriptedReply::json(R"({"status": "ok"})"));
    }

    static ProxyChoice own(int port, const std::string& user = {}) {
        ProxyChoice choice;
        choice.kind = ProxyChoice::Kind::Own;
        choice.host = "127.0.0.1";
        choice.port = port;
        choice.user = user;
        return choice;
    }
    // Logs in the way the login worker does: the route first, then the exchanges.
    std::vector<BoxCall> login(const ProxyChoice& choice) {
        service::use_proxy(choice, passwords_);
        RecordingBoxes boxes;
        logged_in_ = service::login("a@b.c", "pw", boxes);
        return boxes.calls();
    }
    std::string service_target() const {
        return "127.0.0.1:" + std::to_string(shared_service().port());
    }

    MemoryCredentialStore passwords_;
    bool logged_in_ = false;
};

TEST_F(ProxyRouteTest, TheLoginGoesThroughTheProxyToTheService) {
    TestProxy proxy;
    EXPECT_TRUE(login(own(proxy.port())).empty());
    EXPECT_TRUE(logged_in_);
    const auto tunnels = proxy.requests();
    ASSERT_FALSE(tunnels.empty());
    for (const ProxyRequest& tunnel : tunnels)
        EXPECT_EQ(tunnel.target, service_target());
    EXPECT_EQ(service().requests_to(LOGIN).size(), 1u);
    EXPECT_EQ(service().requests_to(CHECK).size(), 1u);
}

TEST_F(ProxyRouteTest, AProxyLoginIsSentFromTheCredentialStoreAndAWrongOneIsNamedInTheBox) {
    TestProxy proxy(TestProxy::Login{"bob", "pa:ss é"});
    const ProxyChoice choice = own(proxy.port(), "bob");
    passwords_.passwords[service::proxy_credential_user(choice)] = "pa:ss é";
    EXPECT_TRUE(login(choice).empty());
    EXPECT_TRUE(logged_in_);
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests().back().answer, 200);

    passwords_.passwords[service::proxy_credential_user(choice)] = "wrong";
    fresh();  // a new connection must be tunnelled again
    const auto boxes = login(choice);
    EXPECT_FALSE(logged_in_);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Login error");
    EXPECT_NE(boxes[0].text.find("127.0.0.1:" + std::to_string(proxy.port())), std::string::npos)
        << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("407"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].text.find("wrong"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(service().requests_to(LOGIN).empty());
}

TEST_F(ProxyRouteTest, AProxyThatIsDownOrCantReachTheServiceIsNamed) {
    const int dead = closed_port();
    auto boxes = login(own(dead));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Không kết nối được tới proxy 127.0.0.1:" + std::to_string(dead) +
                                 ": proxy không chạy hoặc không nhận kết nối. Hãy kiểm tra cài "
                                 "đặt proxy.");

    // The proxy runs, but the service's address leads nowhere.
    TestProxy proxy;
    service::create_session("https://127.0.0.1:" + std::to_string(closed_port()),
                            {shared_service().ca_file()});
    boxes = login(own(proxy.port()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                                 " không kết nối được tới máy chủ dịch vụ (proxy trả lời 502).");
}

TEST_F(ProxyRouteTest, TheServicesOwnRefusalsStayTheirsThroughTheProxy) {
    TestProxy proxy;
    service().reply("POST", LOGIN,
                    ScriptedReply::json(R"({"status": "error", "message": "Sai mật khẩu"})"));
    const auto boxes = login(own(proxy.port()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (BoxCall{"error", "Login failed", "Sai mật khẩu"}));
}

// The environment names a proxy that is down: the system's choice follows it (and says so), the
// choice of no proxy does not, and neither does an exception for the service's host.
TEST_F(ProxyRouteTest, TheEnvironmentCountsOnlyForTheSystemsProxy) {
    const int dead = closed_port();
    ScopedEnvironment environment;
    environment.set("https_proxy", "http://127.0.0.1:" + std::to_string(dead));
    environment.set("no_proxy", "");

    ProxyChoice system;
    auto boxes = login(system);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("proxy 127.0.0.1:" + std::to_string(dead)), std::string::npos)
        << boxes[0].text;

    ProxyChoice none;
    none.kind = ProxyChoice::Kind::None;
    EXPECT_TRUE(login(none).empty());
    EXPECT_TRUE(logged_in_);

    environment.set("no_proxy", "localhost,127.0.0.0/8");
    logged_in_ = false;
    EXPECT_TRUE(login(system).empty());
    EXPECT_TRUE(logged_in_);
}

// With the trace on, the CONNECT exchange is in the log, its credentials are not.
TEST_F(ProxyRouteTest, TheTraceOfATunnelHoldsNoProxyPassword) {
    namespace fs = std::filesystem;
    const fs::path log =
        fs::temp_directory_path() / ("snip_proxy_trace_" + std::to_string(::getpid()) + ".log");
    fs::remove(log);
    snip::init_diagnostics(true, log.string());
    service::SessionOptions options;
    options.extra_ca_file = shared_service().ca_file();
    options.trace = true;
    service::create_session(shared_service().base_url(), options);

    TestProxy proxy(TestProxy::Login{"bob", "Tr4ceSecret"});
    const ProxyChoice choice = own(proxy.port(), "bob");
    passwords_.passwords[service::proxy_credential_user(choice)] = "Tr4ceSecret";
    EXPECT_TRUE(login(choice).empty());
    snip::init_diagnostics(false);

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(log);
    EXPECT_NE(text.str().find("CONNECT " + service_target()), std::string::npos);
    EXPECT_NE(text.str().find("Proxy-Authorization: [redacted]"), std::string::npos);
    EXPECT_EQ(text.str().find("Tr4ceSecret"), std::string::npos);
    EXPECT_EQ(text.str().find("Ym9iOlRyNGNlU2VjcmV0"), std::string::npos);  // bob:Tr4ceSecret
}

}  // namespace
}  // namespace snip::test
