// Which proxy the session is given: the environment's variables as curl reads them, Windows'
// proxy and bypass lists, the user's own proxy with its password from the credential store, and
// the texts that blame a proxy.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>

#include "memory_credential_store.h"
#include "service/proxy.h"

namespace snip::test {
namespace {

using service::ProxyChoice;
using service::ProxyLookup;

// No port is written, so it counts as 443: the bypass entry ocr.example.com:443 further down has
// to match it.
const std::string SERVICE = "https://ocr.example.com";

// The name only labels a failure. User and password are compared in every row, so a row that
// leaves them empty also checks that none were made up.
struct RouteCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string service_url;
    std::string url;  // expected; empty: direct
    std::string user;
    std::string password;
};

// Runs the lookup on a map in place of the process environment, so a proxy set on the machine
// running the tests can't change the result.
ProxyLookup from(const std::map<std::string, std::string>& environment, const std::string& url) {
    return service::proxy_from_environment(url, [&](const char* name) {
        const auto found = environment.find(name);
        // A missing variable and one set to an empty string must stay different. With https_proxy
        // empty and HTTPS_PROXY naming upper:2, the first is found and ends the search with a
        // direct route; returning nullopt for it would let upper:2 win.
        return found == environment.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
    });
}

TEST(ProxyFromEnvironment, FollowsCurlsOrderAndExceptions) {
    const std::vector<RouteCase> cases = {
        {"nothing set", {}, SERVICE, "", "", ""},
        {"https_proxy", {{"https_proxy", "http://p:3128"}}, SERVICE, "http://p:3128", "", ""},
        {"lower case first",
         {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
         SERVICE,
         "http://lower:1",
         "",
         ""},
        {"upper case alone", {{"HTTPS_PROXY", "upper:2"}}, SERVICE, "http://upper:2", "", ""},
        {"https before all",
         {{"all_proxy", "http://all:1"}, {"HTTPS_PROXY", "http://h:2"}},
         SERVICE,
         "http://h:2",
         "",
         ""},
        {"all_proxy", {{"all_proxy", "socks5h://s:1080"}}, SERVICE, "socks5h://s:1080", "", ""},
        {"ALL_PROXY", {{"ALL_PROXY", "http://all:8"}}, SERVICE, "http://all:8", "", ""},
        {"http_proxy is not for https", {{"http_proxy", "http://p:1"}}, SERVICE, "", "", ""},
        {"set but empty stops the search",
         {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:2"}},
         SERVICE,
         "",
         "",
         ""},
        {"blank is empty",
         {{"https_proxy", "  "}, {"all_proxy", "http://a:1"}},
         SERVICE,
         "",
         "",
         ""},
        {"no port: libcurl's 1080",
         {{"https_proxy", "proxy.corp"}},
         SERVICE,
         "http://proxy.corp:1080",
         "",
         ""},
        {"https proxy: 443",
         {{"https_proxy", "https://secure.corp"}},
         SERVICE,
         "https://secure.corp:443",
         "",
         ""},
        {"credentials apart, decoded",
         {{"https_proxy", "http://b%40corp:p%3Ass@p:3128/"}},
         SERVICE,
         "http://p:3128",
         "b@corp",
         "p:ss"},
        {"garbage", {{"https_proxy", "http://exa mple:80"}}, SERVICE, "", "", ""},
        {"unknown scheme", {{"https_proxy", "ftp://p:21"}}, SERVICE, "", "", ""},
        {"port out of range", {{"https_proxy", "http://p:99999"}}, SERVICE, "", "", ""},
        {"no_proxy suffix",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
         SERVICE,
         "",
         "",
         ""},
        {"no_proxy leading dot",
         {{"https_proxy", "http://p:1"}, {"no_proxy", ".example.com"}},
         SERVICE,
         "",
         "",
         ""},
        {"no_proxy star", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, SERVICE, "", "", ""},
        {"no_proxy elsewhere",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "localhost, other.com"}},
         SERVICE,
         "http://p:1",
         "",
         ""},
        {"no_proxy before NO_PROXY",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "x.org"}, {"NO_PROXY", "example.com"}},
         SERVICE,
         "http://p:1",
         "",
         ""},
        {"NO_PROXY alone",
         {{"https_proxy", "http://p:1"}, {"NO_PROXY", "ocr.example.com"}},
         SERVICE,
         "",
         "",
         ""},
        {"not a URL to reach", {{"https_proxy", "http://p:1"}}, "::", "", "", ""},
    };
    for (const RouteCase& c : cases) {
        // All rows share the same three checks, so the name is what tells a failing row apart.
        SCOPED_TRACE(c.name);
        const ProxyLookup lookup = from(c.environment, c.service_url);
        EXPECT_EQ(lookup.route.url, c.url);
        EXPECT_EQ(lookup.route.user, c.user);
        EXPECT_EQ(lookup.route.password, c.password);
    }
}

TEST(ProxyFromEnvironment, AProxyThatCantBeUsedIsSaidWithoutItsPassword) {
    // The scheme is one that can't be used, while the URL is otherwise complete with user and
    // password, so a message that quoted the whole value would give the password away.
    const ProxyLookup lookup = from({{"https_proxy", "gopher://bob:s3cret@p:70"}}, SERVICE);
    EXPECT_TRUE(lookup.route.direct());
    // The route falls back to direct, and the problem text is the only sign that a variable was
    // set and ignored; it has to name that variable.
    EXPECT_NE(lookup.problem.find("https_proxy"), std::string::npos) << lookup.problem;
    EXPECT_EQ(lookup.problem.find("s3cret"), std::string::npos) << lookup.problem;
}

TEST(NoProxyList, MatchesNamesAddressesAndPortsAsCurlDoes) {
    struct Case {
        // The host is given as it stands in a URL, so an IPv6 address has brackets here, while the
        // list may write it with or without them.
        std::string list, host;
        int port;
        bool excluded;
    };
    const std::vector<Case> cases = {
        {"example.com", "example.com", 443, true},
        {"example.com", "api.example.com", 443, true},
        {"example.com", "badexample.com", 443, false},
        {"example.com", "example.com.evil.org", 443, false},
        {".example.com", "example.com", 443, true},
        {"*.example.com", "a.b.example.com", 443, true},
        {"EXAMPLE.com.", "Api.Example.COM.", 443, true},
        {"a.org,  example.com ,b.org", "example.com", 443, true},
        {"a.org b.org", "b.org", 443, true},
        {"", "example.com", 443, false},
        {",,, ,", "example.com", 443, false},
        {"*", "anything", 1, true},
        {"a.org,*", "anything", 1, true},
        {"example.com:8443", "example.com", 8443, true},
        {"example.com:8443", "example.com", 443, false},
        {"example.com:notaport", "example.com", 443, false},
        {"127.0.0.1", "127.0.0.1", 8443, true},
        {"127.0.0.1:8443", "127.0.0.1", 8443, true},
        {"127.0.0.1:9", "127.0.0.1", 8443, false},
        {"127.0.0.0/8", "127.1.2.3", 443, true},
        {"10.0.0.0/8", "11.0.0.1", 443, false},
        {"127.0.0", "127.0.0.1", 443, false},
        {"0.0.0.1", "127.0.0.1", 443, false},
        {"::1", "[::1]", 443, true},
        {"[::1]:443", "[::1]", 443, true},
        {"[::1]:80", "[::1]", 443, false},
        {"fd00::/8", "fd12:3456::1", 443, true},
        {"fd00::/8", "fe80::1", 443, false},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1", 443, true},
        {"127.0.0.1", "::1", 443, false},
        {"1.2.3.4", "1.2.3.4.example.com", 443, false},
        {"example.com/24", "example.com", 443, false},
    };
    // These rows have no name, so the list, host and port are printed to identify the failing one.
    for (const Case& c : cases)
        EXPECT_EQ(service::excluded_by_no_proxy(c.list, c.host, c.port), c.excluded)
            << "'" << c.list << "' for " << c.host << ":" << c.port;
}

TEST(ProxyFromWindowsLists, PicksTheHttpsProxyAndHonoursTheBypassList) {
    struct Case {
        const char* name;
        // The two lists are kept in Windows' own notation, with entries split by semicolons or
        // blanks; url is the expected route, empty for direct.
        std::string proxies, bypass, service_url, url;
    };
    const std::vector<Case> cases = {
        {"none", "", "", SERVICE, ""},
        {"one for all", "proxy.corp:8080", "", SERVICE, "http://proxy.corp:8080"},
        {"per scheme", "http=h:80;https=s:8443;ftp=f:21", "", SERVICE, "http://s:8443"},
        {"per scheme, blanks", "http=h:80 https=s:8443", "", SERVICE, "http://s:8443"},
        {"http only: direct", "http=h:80", "", SERVICE, ""},
        {"socks only", "socks=s:1080", "", SERVICE, "socks4://s:1080"},
        {"https before socks", "socks=s:1080;https=p:3", "", SERVICE, "http://p:3"},
        {"first of a script's list", "a:1;b:2", "", SERVICE, "http://a:1"},
        {"scheme written out", "https=http://p:3128", "", SERVICE, "http://p:3128"},
        {"bypass by wildcard", "p:1", "*.example.com", SERVICE, ""},
        {"bypass other", "p:1", "*.corp;10.*", SERVICE, "http://p:1"},
        {"bypass exact, any case", "p:1", "OCR.Example.com", SERVICE, ""},
        {"bypass with scheme", "p:1", "https://ocr.example.com", SERVICE, ""},
        {"bypass address", "p:1", "10.*", "https://10.0.0.1:8443", ""},
        {"bypass network", "p:1", "10.0.0.0/8", "https://10.1.1.1", ""},
        {"bypass port", "p:1", "ocr.example.com:443", SERVICE, ""},
        {"<local> for a plain name", "p:1", "<local>", "https://intranet", ""},
        {"<local> not for a dotted name", "p:1", "<local>", SERVICE, "http://p:1"},
        {"<local> not for an address", "p:1", "<local>", "https://10.0.0.1", "http://p:1"},
        {"this machine directly", "p:1", "", "https://127.0.0.1:8443", ""},
        {"this machine by name", "p:1", "", "https://localhost:8443", ""},
        {"this machine, IPv6", "p:1", "", "https://[::1]:8443", ""},
        {"<-loopback> sends it through", "p:1", "<-loopback>", "https://127.0.0.1:8443",
         "http://p:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the route's URL is compared, since no row carries credentials.
        EXPECT_EQ(service::proxy_from_windows_lists(c.service_url, c.proxies, c.bypass).route.url,
                  c.url);
    }
}

// The system's lookup stands in for the environment: whatever it would say must not matter when
// the user chose otherwise.
ProxyLookup system_says(const std::string&) {
    // Answers the same for every URL, so this host showing up in a result proves that the system
    // was asked.
    ProxyLookup lookup;
    lookup.route.url = "http://system.corp:3128";
    return lookup;
}

// Runs the three kinds of choice through find_proxy with the same system lookup, which would
// always offer a proxy. Only the default choice may return it; the other two must give their own
// result.
TEST(ProxyChoice, EachChoiceGivesItsRoute) {
    MemoryCredentialStore passwords;
    ProxyChoice none;
    none.kind = ProxyChoice::Kind::None;
    EXPECT_TRUE(service::find_proxy(none, SERVICE, passwords, system_says).route.direct());

    const ProxyChoice system;  // the default
    EXPECT_EQ(service::find_proxy(system, SERVICE, passwords, system_says).route.url,
              "http://system.corp:3128");

    ProxyChoice own;
    own.kind = ProxyChoice::Kind::Own;
    // Mixed case on purpose: the route has to come out in lower case, both in its URL and in the
    // name shown to the user.
    own.host = "Proxy.Corp";
    own.port = 8080;
    const ProxyLookup plain = service::find_proxy(own, SERVICE, passwords, system_says);
    EXPECT_EQ(plain.route.url, "http://proxy.corp:8080");
    EXPECT_EQ(plain.route.name(), "proxy.corp:8080");
    EXPECT_TRUE(plain.route.user.empty());
    EXPECT_EQ(passwords.reads, 0);  // no user: no password asked for

    own.host = "::1";
    EXPECT_EQ(service::find_proxy(own, SERVICE, passwords, system_says).route.url,
              "http://[::1]:8080");
    // A space can't be part of a host. The result is a direct route with a problem text, and not
    // the system's proxy.
    own.host = "bad host";
    const ProxyLookup bad = service::find_proxy(own, SERVICE, passwords, system_says);
    EXPECT_TRUE(bad.route.direct());
    EXPECT_FALSE(bad.problem.empty());
}

// The password is looked up under a key made from user, host and port together, so that passwords
// for two proxies, or for the service login, are never mixed up.
TEST(ProxyChoice, TheOwnProxysPasswordComesFromItsOwnEntry) {
    MemoryCredentialStore passwords;
    ProxyChoice own;
    own.kind = ProxyChoice::Kind::Own;
    own.host = "proxy.corp";
    own.port = 8080;
    own.user = "bob";
    // The key is built by the same function the lookup relies on, so the test doesn't repeat its
    // format here.
    passwords.passwords[service::proxy_credential_user(own)] = "pa:ss@1";
    // The same user's password for another proxy, and one stored under the bare user name.
    passwords.passwords["bob@other.corp:8080"] = "other";
    // Either decoy would be picked by a lookup that matched on the user alone, and the password
    // check below would then fail.
    passwords.passwords["bob"] = "login";

    ProxyLookup lookup = service::find_proxy(own, SERVICE, passwords, system_says);
    EXPECT_EQ(lookup.route.url, "http://proxy.corp:8080");
    EXPECT_EQ(lookup.route.user, "bob");
    EXPECT_EQ(lookup.route.password, "pa:ss@1");

    // Nothing stored: the proxy is tried without one; a store that fails is said, not shown.
    own.port = 9090;
    // The new port changes the key, so the entry stored for 8080 no longer applies. The user stays
    // in the route with an empty password.
    lookup = service::find_proxy(own, SERVICE, passwords, system_says);
    EXPECT_EQ(lookup.route.user, "bob");
    EXPECT_EQ(lookup.route.password, "");
    // From here each read fails. The route must still be the user's proxy, with the store's reason
    // passed on in the problem text.
    passwords.read_failure = "locked";
    lookup = service::find_proxy(own, SERVICE, passwords, system_says);
    EXPECT_EQ(lookup.route.url, "http://proxy.corp:9090");
    EXPECT_NE(lookup.problem.find("locked"), std::string::npos);
}

// The proxy's answer to CONNECT is weighed before curl's own code. An answer other than 200 is the
// proxy's refusal; 200 means the tunnel stood, so a later timeout or certificate error is not its
// fault. With 0 no answer came, and the curl code decides: CURLE_COULDNT_CONNECT blames the proxy,
// CURLE_WRITE_ERROR doesn't.
TEST(ProxyFailureText, NamesTheProxyOnlyWhenItIsToBlame) {
    service::ProxyRoute route;
    route.url = "http://proxy.corp:3128";
    route.user = "bob";
    // Set so that the loop can check that it stays out of each text.
    route.password = "s3cret";
    struct Case {
        // CURLE_COULDNT_CONNECT stands in two rows with different texts: with 502 the proxy was
        // reached but couldn't reach the service, with 0 the proxy itself was not reached.
        int curl_code;
        long connect_code;
        std::string contains;  // empty: not the proxy's fault
    };
    const std::vector<Case> cases = {
        {CURLE_RECV_ERROR, 407, "từ chối xác thực"},
        {CURLE_COULDNT_CONNECT, 502, "không kết nối được tới máy chủ dịch vụ"},
        {CURLE_RECV_ERROR, 403, "(proxy trả lời 403)"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "Không tìm thấy proxy"},
        {CURLE_COULDNT_CONNECT, 0, "Không kết nối được tới proxy"},
        {CURLE_OPERATION_TIMEDOUT, 200, ""},
        {CURLE_PEER_FAILED_VERIFICATION, 200, ""},
        {CURLE_WRITE_ERROR, 0, ""},
    };
    for (const Case& c : cases) {
        const auto text = service::proxy_failure_text(route, c.curl_code, c.connect_code);
        SCOPED_TRACE(std::to_string(c.curl_code) + "/" + std::to_string(c.connect_code));
        if (c.contains.empty()) {
            // No text at all is expected here, which lets the caller fall back to its general
            // error message.
            EXPECT_FALSE(text);
            continue;
        }
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(c.contains), std::string::npos) << *text;
        EXPECT_NE(text->find("proxy.corp:3128"), std::string::npos) << *text;
        EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
    }
    // An empty route means no proxy was in use, so the code that blamed the proxy in the table
    // gives no text here.
    EXPECT_FALSE(service::proxy_failure_text({}, CURLE_COULDNT_CONNECT, 0));
}

}  // namespace
}  // namespace snip::test
