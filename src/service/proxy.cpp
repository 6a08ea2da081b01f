/*
 * Turns a proxy choice, environment variables or Windows' proxy lists into a ProxyRoute, and
 * curl's failures through such a route into text for the user. find_proxy branches on the kind of
 * choice; the environment reader, the Windows list reader and the user's own proxy all end in
 * through, which relies on route_to and parse_url to check and normalise the address. Bypass rules
 * are tested before that, and a match gives an empty lookup, meaning direct. Bad settings come
 * back as a problem text beside the route, not as an exception. Only use_proxy touches shared
 * state, the process-wide session, so create_session must have run before it.
 */
#include "service/proxy.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "base/debug_log.h"
#include "service/session.h"

namespace snip::service {
namespace {

// Names, lists and addresses from the environment or the registry are bounded before they are
// read: a value longer than this is not a proxy anyone configured.
constexpr std::size_t MAX_SETTING_BYTES = 64u << 10;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Empty pieces are dropped, so "a, b" split at ", " gives just "a" and "b", and callers may read
// front() of any piece. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // When no separator is left, end becomes text.size() and start moves one past it, which ends
    // the loop; the last piece is therefore taken without a special case.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<int> port_number(std::string_view text) {
    // At most five digits are let through, so the sum below tops out at 99999 and cannot overflow
    // an int. The range check then refuses 0 and 65536 to 99999. Signs and blanks are refused too,
    // while leading zeros pass: "00080" is 80.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// ---- Addresses, for address entries of a no_proxy list ---------------------------------------

using Address = std::vector<std::uint8_t>;  // 4 or 16 bytes

// The platform's own reading of an address (dotted IPv4, or IPv6 with "::" and an IPv4 tail).
std::optional<Address> parse_address(std::string_view text) {
    if (text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    const std::string terminated(text);
    std::array<std::uint8_t, 16> bytes{};
    // IPv4 is tried first and keeps just the first 4 bytes, so the length of an Address tells its
    // family. An IPv4 address written in IPv6 form stays 16 bytes long and does not equal its
    // 4-byte twin.
    if (inet_pton(AF_INET, terminated.c_str(), bytes.data()) == 1)
        return Address(bytes.begin(), bytes.begin() + 4);
    if (inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1)
        return Address(bytes.begin(), bytes.end());
    return std::nullopt;
}

// `entry` is an address with an optional /bits: does `host` lie in that network?
bool address_matches(const Address& host, std::string_view entry) {
    // -1 stands for an entry without /bits, which later means that the whole address has to match.
    int bits = -1;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string_view count = entry.substr(slash + 1);
        if (count.empty() || count.size() > 3 ||
            !std::all_of(count.begin(), count.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return false;
        bits = std::stoi(std::string(count));
        entry = entry.substr(0, slash);
    }
    const auto network = parse_address(entry);
    // An entry that is no address, or one of the other family, never matches. This also keeps the
    // byte indexes below within both vectors.
    if (!network || network->size() != host.size())
        return false;
    const int total = static_cast<int>(host.size()) * 8;
    if (bits < 0 || bits > total)
        bits = total;
    for (int bit = 0; bit < bits; ++bit) {
        const int byte = bit / 8, mask = 0x80 >> (bit % 8);
        if (((*network)[byte] & mask) != (host[byte] & mask))
            return false;
    }
    return true;
}

// curl returns an IPv6 host as "[::1]", but parse_address and the list comparisons need "::1".
std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

// ---- URLs -----------------------------------------------------------------------------------

struct UrlParts {
    std::string scheme, host, user, password;  // host as in a URL: an IPv6 address in brackets
    int port = 0;
};

// Splits a URL with curl's parser; std::nullopt for anything it refuses, an empty host or a port
// outside 1 to 65535. For the service (`proxy` false) a missing port is filled in from the scheme,
// 443 for https, so that bypass entries with a port can be compared. For a proxy it stays 0 and
// route_to picks the default.
std::optional<UrlParts> parse_url(const std::string& url, bool proxy) {
    if (url.size() > MAX_SETTING_BYTES)
        return std::nullopt;
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    // A proxy may be written without a scheme, which means HTTP (curl_url's own default would be
    // HTTPS), and with one libcurl knows only as a proxy's (socks5://).
    const unsigned flags = proxy ? CURLU_NON_SUPPORT_SCHEME : 0;
    const std::string full = proxy && url.find("://") == std::string::npos ? "http://" + url : url;
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, full.c_str(), flags) == CURLUE_OK) {
        parts.emplace();
        // `into` is written only on success, so a URL without user or password leaves those texts
        // empty. They are fetched percent-decoded ("p%40ss" becomes "p@ss") because they travel
        // apart from the URL. curl allocates the text, hence curl_free; on failure it is still
        // null, which curl_free accepts.
        auto get = [&](CURLUPart part, std::string& into, unsigned get_flags) {
            char* text = nullptr;
            const CURLUcode code = curl_url_get(handle, part, &text, get_flags);
            if (code == CURLUE_OK)
                into = text;
            curl_free(text);
            return code;
        };
        std::string port;
        if (get(CURLUPART_SCHEME, parts->scheme, 0) != CURLUE_OK ||
            get(CURLUPART_HOST, parts->host, 0) != CURLUE_OK || parts->host.empty())
            parts.reset();
        if (parts) {
            // Lower case lets route_to compare the scheme with its list exactly.
            parts->scheme = lower(parts->scheme);
            get(CURLUPART_USER, parts->user, CURLU_URLDECODE);
            get(CURLUPART_PASSWORD, parts->password, CURLU_URLDECODE);
            if (get(CURLUPART_PORT, port, proxy ? 0 : CURLU_DEFAULT_PORT) == CURLUE_OK) {
                const auto number = port_number(port);
                if (number)
                    parts->port = *number;
                else
                    parts.reset();
            }
        }
    }
    // Reached on success and failure alike once the handle exists; the texts in `parts` are copies
    // and outlive it.
    curl_url_cleanup(handle);
    return parts;
}

// A proxy's address as libcurl takes it, credentials apart, port always written out (libcurl's
// own default is 1080 for every kind but an HTTPS proxy).
std::optional<ProxyRoute> route_to(const std::string& proxy) {
    const auto parts = parse_url(proxy, true);
    static const char* const KINDS[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (!parts || std::find(std::begin(KINDS), std::end(KINDS), parts->scheme) == std::end(KINDS))
        return std::nullopt;
    const int port = parts->port ? parts->port : parts->scheme == "https" ? 443 : 1080;
    ProxyRoute route;
    route.url = parts->scheme + "://" + lower(parts->host) + ":" + std::to_string(port);
    route.user = parts->user;
    route.password = parts->password;
    return route;
}

// The excerpt of a setting a debug line may quote: no credentials.
std::string shown_setting(const std::string& value) {
    std::string text = value.substr(0, 200);
    if (const auto at = text.rfind('@'); at != std::string::npos)
        text = "…" + text.substr(at);
    return text;
}

// Wraps route_to for the callers: either a route, or a problem that starts with `where`, the name
// of the setting at fault. In the second case the route keeps its empty url and so counts as
// direct.
ProxyLookup through(const std::string& proxy, const char* where) {
    ProxyLookup lookup;
    if (auto route = route_to(proxy))
        lookup.route = std::move(*route);
    else
        lookup.problem = std::string(where) + " is not a proxy we can use: " + shown_setting(proxy);
    return lookup;
}

// Windows' bypass entries may use '*' anywhere.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Matches greedily and remembers only the latest '*': `star` is its place in the pattern,
    // `resume` the place in the text where the rest of the pattern was last tried. One such point
    // is enough, because a later '*' can absorb whatever an earlier one would have. The comparison
    // ignores case.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                             std::tolower(static_cast<unsigned char>(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the '*' takes one more character and the rest is tried again. With
            // "*.corp" and "a.co.corp", ".co" matches from index 1, 'r' meets '.', and the retries
            // go on until index 4, where ".corp" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be '*', which also stands for
    // nothing: "10.*" matches "10.".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace

std::string ProxyRoute::name() const {
    if (direct())
        return {};
    const auto start = url.find("://");
    return start == std::string::npos ? url : url.substr(start + 3);
}

bool excluded_by_no_proxy(const std::string& no_proxy, const std::string& host_in, int port) {
    if (no_proxy.size() > MAX_SETTING_BYTES)
        return false;
    // Brings the host to the form the entries get below: no brackets, lower case and no trailing
    // dots, so "Example.com." equals "example.com".
    std::string host = lower(without_brackets(host_in));
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    // Decides how every entry is read: a host that is an address is compared with address entries
    // only, a host name with names only. No name is resolved here.
    const auto host_address = parse_address(host);
    for (std::string_view entry : split(no_proxy, ", \t\r\n")) {
        if (entry == "*")
            return true;
        // An entry may name a port: "[::1]:8443", "example.com:8443".
        std::optional<int> entry_port;
        if (entry.front() == '[') {
            const auto close = entry.find(']');
            if (close == std::string_view::npos)
                continue;
            // A closing bracket may be followed by nothing or by ":port". Anything else, or a port
            // that is no valid number, makes the entry void instead of letting it apply to every
            // port.
            if (close + 1 < entry.size()) {
                if (entry[close + 1] != ':' || !(entry_port = port_number(entry.substr(close + 2))))
                    continue;
            }
            entry = entry.substr(1, close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            const auto colon = entry.find(':');
            if (!(entry_port = port_number(entry.substr(colon + 1))))
                continue;
            entry = entry.substr(0, colon);
        }
        if (entry_port && *entry_port != port)
            continue;
        if (host_address) {
            if (address_matches(*host_address, entry))
                return true;
            continue;
        }
        // A name: itself and every name under it, "example.com" and ".example.com" alike.
        std::string name = lower(entry);
        if (name.rfind("*.", 0) == 0)
            name.erase(0, 1);
        if (!name.empty() && name.front() == '.')
            name.erase(0, 1);
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        if (name.empty())
            continue;
        // The character before the suffix has to be a dot. For the name "example.com" (11
        // characters), "api.example.com" (15) has one at index 3 and matches; "badexample.com" has
        // 'd' at index 2 and does not.
        if (host == name || (host.size() > name.size() &&
                             host.compare(host.size() - name.size(), name.size(), name) == 0 &&
                             host[host.size() - name.size() - 1] == '.'))
            return true;
    }
    return false;
}

ProxyLookup proxy_from_environment(const std::string& service_url, const ReadEnvironment& read) {
    const auto service = parse_url(service_url, false);
    if (!service)
        return {{}, "not a URL: " + service_url.substr(0, 200)};
    const char* const names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        // The first variable that is set decides. If its value is unusable, the lookup carries the
        // problem and the later names are not tried.
        const std::optional<std::string> value = read(name);
        if (!value)
            continue;
        // Set but empty: someone said "no proxy" for this command.
        if (std::all_of(value->begin(), value->end(), is_blank))
            return {};
        std::optional<std::string> no_proxy = read("no_proxy");
        // NO_PROXY is read only when no_proxy is unset; an empty no_proxy hides it and excludes
        // nothing.
        if (!no_proxy)
            no_proxy = read("NO_PROXY");
        if (no_proxy && excluded_by_no_proxy(*no_proxy, service->host, service->port))
            return {};
        return through(*value, name);
    }
    return {};
}

ProxyLookup proxy_from_windows_lists(const std::string& service_url,
                                     const std::string& proxies,
                                     const std::string& bypass) {
    const auto service = parse_url(service_url, false);
    if (!service)
        return {{}, "not a URL: " + service_url.substr(0, 200)};
    if (proxies.size() > MAX_SETTING_BYTES || bypass.size() > MAX_SETTING_BYTES)
        return {{}, "the system's proxy list is too long"};

    const std::string host = without_brackets(service->host);
    // Bypass entries are tried against both forms, so "intra.corp" and "intra.corp:443" can each
    // match.
    const std::string host_port = host + ":" + std::to_string(service->port);
    // Windows reaches this machine directly unless the list says "<-loopback>".
    const auto address = parse_address(host);
    const bool loopback = lower(host) == "localhost" ||
                          (address && address->size() == 4 && (*address)[0] == 127) ||
                          (address && *address == *parse_address("::1"));
    if (loopback && bypass.find("<-loopback>") == std::string::npos)
        return {};
    for (std::string_view entry : split(bypass, "; \t\r\n")) {
        if (entry == "<local>") {
            // <local> means a plain name such as "intranet". The colon test keeps IPv6 addresses,
            // which have no dots either, from counting as one.
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                return {};
            continue;
        }
        if (const auto scheme = entry.find("://"); scheme != std::string_view::npos)
            entry = entry.substr(scheme + 3);
        if (glob_matches(entry, host) || glob_matches(entry, host_port))
            return {};
        // An address entry may be a network: 10.0.0.0/8.
        if (address && address_matches(*address, entry))
            return {};
    }

    std::string for_https, for_all, socks;
    // The first entry of each sort wins. From "http=a:80;https=b:81;socks=c:1080", for_https is
    // "b:81" and socks is "c:1080"; the http entry is not used. An entry without '=' goes to
    // for_all.
    for (std::string_view entry : split(proxies, "; \t\r\n")) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (for_all.empty())
                for_all = std::string(entry);
            continue;
        }
        const std::string scheme = lower(entry.substr(0, equals));
        const std::string address(entry.substr(equals + 1));
        if (scheme == "https" && for_https.empty())
            for_https = address;
        else if (scheme == "socks" && socks.empty())
            socks = address;
    }
    // The https entry goes before the one for all schemes, and socks comes last. A chosen entry
    // that cannot be used ends in a problem, not in a try of the next.
    if (!for_https.empty())
        return through(for_https, "the system's https proxy");
    if (!for_all.empty())
        return through(for_all, "the system's proxy");
    // A bare "c:1080" would be read as an HTTP proxy by route_to, so the socks scheme has to be
    // added here.
    if (!socks.empty())
        return through(socks.find("://") == std::string::npos ? "socks4://" + socks : socks,
                       "the system's socks proxy");
    return {};
}

std::string proxy_credential_user(const ProxyChoice& choice) {
    return choice.user + "@" + lower(choice.host) + ":" + std::to_string(choice.port);
}

ProxyLookup find_proxy(const ProxyChoice& choice,
                       const std::string& service_url,
                       local::CredentialStore& passwords,
                       const std::function<ProxyLookup(const std::string&)>& system) {
    switch (choice.kind) {
        case ProxyChoice::Kind::None:
            return {};
        case ProxyChoice::Kind::System:
            return system(service_url);
        case ProxyChoice::Kind::Own:
            break;
    }
    const bool bracketed = choice.host.find(':') != std::string::npos && choice.host.front() != '[';
    ProxyLookup lookup = through("http://" + (bracketed ? "[" + choice.host + "]" : choice.host) +
                                     ":" + std::to_string(choice.port),
                                 "the own proxy");
    // Without a usable proxy or a user there is nothing to look up, and the credential store is
    // not touched.
    if (lookup.route.direct() || choice.user.empty())
        return lookup;
    lookup.route.user = choice.user;
    auto stored = passwords.read_password(proxy_credential_user(choice));
    // A failed read sets the problem but keeps the route and its user, so here a problem does not
    // mean a direct connection. A store that simply has no entry leaves the password empty and
    // reports nothing.
    if (!stored.ok())
        lookup.problem = "proxy password not read: " + stored.error();
    else if (stored.value())
        lookup.route.password = *stored.value();
    return lookup;
}

// Blocks for as long as the system lookup takes. A problem is only logged: the session gets
// whatever route the lookup holds, which is a direct one if the proxy setting could not be used.
void use_proxy(const ProxyChoice& choice, local::CredentialStore& passwords) {
    const ProxyLookup lookup = find_proxy(choice, endpoints().BASE_URL, passwords);
    if (!lookup.problem.empty())
        debug("Proxy:", lookup.problem);
    debug("Proxy:", lookup.route.direct() ? std::string("none") : lookup.route.name());
    session().set_proxy(lookup.route);
}

std::optional<std::string> proxy_failure_text(const ProxyRoute& route,
                                              int curl_code,
                                              long connect_code) {
    if (route.direct())
        return std::nullopt;
    const std::string name = route.name();
    // Tested before the general range below, which would also catch 407 and hide that the
    // credentials are at fault.
    if (connect_code == 407)
        return "Proxy " + name +
               " từ chối xác thực (407): hãy kiểm tra tên đăng nhập và mật khẩu proxy trong "
               "Cài đặt.";
    if (connect_code != 0 && (connect_code < 200 || connect_code >= 300))
        return "Proxy " + name + " không kết nối được tới máy chủ dịch vụ (proxy trả lời " +
               std::to_string(connect_code) + ").";
    // Reached when the proxy gave no answer to CONNECT or a 2xx one, so curl's own result has to
    // tell where it failed.
    switch (curl_code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Không tìm thấy proxy " + name +
                   ": tên máy của proxy không phân giải được. Hãy kiểm tra cài đặt proxy.";
        case CURLE_COULDNT_CONNECT:
            // With a 2xx answer the proxy was clearly reached, so the connection failure is not
            // put down to it.
            if (connect_code == 0)
                return "Không kết nối được tới proxy " + name +
                       ": proxy không chạy hoặc không nhận kết nối. Hãy kiểm tra cài đặt proxy.";
            break;
#if LIBCURL_VERSION_NUM >= 0x074900
        // Compiled only where libcurl is new enough to have this code; with an older one such a
        // failure gives no proxy text.
        case CURLE_PROXY:
            return "Proxy " + name + " không chuyển được kết nối tới máy chủ dịch vụ.";
#endif
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace snip::service
