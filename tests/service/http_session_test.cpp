/*
 * Sends real requests through HttpSession to a scripted TLS service, then compares what the caller
 * got back with what the service recorded. Most tests use the shared session(), whose cookies and
 * open connections carry over from one request to the next, also between threads. Two tests build
 * a session of their own, because they need different trust settings or must watch its descriptors
 * from the moment it is created. Replies have to be scripted before the request that fetches them,
 * and the record is read after the requests have returned.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <thread>

#include "service/http_session.h"
#include "service_fixture.h"
#include "support/system_tls.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
using service::HttpRequest;
using service::HttpSession;
using service::session;

HttpRequest get(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest r;
    r.url = url;
    r.timeout = timeout;
    return r;
}

class HttpSessionTest : public ServiceTest {};

TEST_F(HttpSessionTest, CookiesSetByAnyReplyAreSentByLaterRequestsFromAnyThread) {
    service().reply("GET", "/set", ScriptedReply::json("{}").cookie("sessionid=abc123; Path=/"));
    service().reply("GET", "/change", ScriptedReply::json("{}").cookie("sessionid=new456; Path=/"));
    service().reply("GET", "/echo", ScriptedReply::json("{}"));

    ASSERT_TRUE(session().perform(get(service().base_url() + "/set")).ok());
    // Joined at once, so the four requests run strictly one after another although they come from
    // different threads. The order of the echoes, and with it the cookie each should carry,
    // depends on that.
    std::thread([&] { session().perform(get(service().base_url() + "/echo")); }).join();
    std::thread([&] { session().perform(get(service().base_url() + "/change")); }).join();
    session().perform(get(service().base_url() + "/echo"));

    const auto echoes = service().requests_to("/echo");
    ASSERT_EQ(echoes.size(), 2u);
    // at() throws if the cookie was not sent at all, which also fails the test.
    EXPECT_EQ(echoes[0].cookies.at("sessionid"), "abc123");
    EXPECT_EQ(echoes[1].cookies.at("sessionid"), "new456");
}

TEST_F(HttpSessionTest, ReplyCarriesStatusHeadersAndBodyBytes) {
    // The length is given because the data holds a zero byte: without it the string would end
    // after four of the six bytes. The same goes for the comparison below.
    auto reply = ScriptedReply::json(std::string("PK\x03\x04\0\x01", 6), 201);
    reply.content_type = "application/octet-stream";
    reply.headers.emplace_back("X-Extra", "yes");
    service().reply("POST", "/bytes", reply);
    HttpRequest r = get(service().base_url() + "/bytes");
    r.method = "POST";
    const auto result = session().perform(r);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.response->status, 201);
    EXPECT_EQ(result.response->header("content-type"), "application/octet-stream");
    // Header names are looked up without regard to case: the reply was scripted with "X-Extra".
    EXPECT_EQ(result.response->header("X-EXTRA"), "yes");
    EXPECT_EQ(result.response->body, std::string("PK\x03\x04\0\x01", 6));
}

TEST_F(HttpSessionTest, BodiesAndContentTypesGoOnTheWireAsGiven) {
    service().reply("POST", "/p", ScriptedReply::json("{}"));
    HttpRequest bare = get(service().base_url() + "/p");
    bare.method = "POST";
    session().perform(bare);
    // A copy of the first request, so that only the body and its type differ between the two on
    // the wire.
    HttpRequest json = bare;
    json.headers = {{"Content-Type", "application/json"}};
    json.body = R"({"a":1})";
    session().perform(json);

    const auto seen = service().requests_to("/p");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("content-length"), "0");
    EXPECT_EQ(seen[0].header("content-type"), "");
    // No Expect header, so the client does not ask the service for leave before it sends a body.
    EXPECT_EQ(seen[0].header("expect"), "");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"a":1})");
}

// A failed exchange is returned as a value with a description and does not throw. Only the
// time-out has its wording checked; for the other two it is enough that some reason is given.
TEST_F(HttpSessionTest, FailuresComeBackAsDescriptions) {
    service().reply("GET", "/slow", ScriptedReply::json("{}").after(5s));
    // The lambda is called on the spot. It is there to set drop on the reply before the reply is
    // handed over.
    service().reply("GET", "/drop", [] {
        auto r = ScriptedReply::json(R"({"status": "ok"})");
        r.drop = true;
        return r;
    }());

    const auto slow = session().perform(get(service().base_url() + "/slow", 300ms));
    EXPECT_FALSE(slow.ok());
    EXPECT_NE(slow.error.find("timed out"), std::string::npos) << slow.error;

    const auto dropped = session().perform(get(service().base_url() + "/drop"));
    EXPECT_FALSE(dropped.ok());
    EXPECT_FALSE(dropped.error.empty());

    const auto refused = session().perform(get("https://127.0.0.1:1/nothing", 2s));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.empty());
}

// A body handed on as it arrives: whole and in order, seen with its head, never kept, and still
// bounded; a sink that cannot take more ends the exchange with its own reason.
TEST_F(HttpSessionTest, AStreamedBodyGoesOnlyToItsSink) {
    ScriptedReply big;
    // Fills 1,048,583 bytes. Because 31 is odd, the values run through all 256 bytes before they
    // repeat, and the 7 extra bytes shift that pattern at each repetition. A piece that is lost,
    // doubled or out of order therefore shows in the comparison.
    for (int i = 0; big.body.size() < (1u << 20) + 7; ++i)
        big.body += static_cast<char>(i * 31);
    // The body is sent five times over, 5,242,915 bytes in all, so the limits of 3 MiB and 2 MiB
    // below are both reached in mid-stream.
    big.repeat = 5;
    big.content_type = "application/octet-stream";
    service().reply("GET", "/big", big);
    const std::string whole = [&] {
        std::string all;
        for (size_t i = 0; i < big.repeat; ++i)
            all += big.body;
        return all;
    }();

    struct Case {
        const char* name;
        size_t max_body;
        size_t refuse_after;  // the sink says no once it has this many bytes
        std::string error;    // empty: the exchange succeeds
    };
    // In the first case the bound equals the body's length, which is still allowed. In the other
    // two only one limit is low enough to matter, so the error shows which of them ended the
    // exchange.
    const std::vector<Case> cases = {
        {"whole", whole.size(), whole.size(), ""},
        {"bound passed mid-stream", 3u << 20, whole.size(), "reply larger than 3 MiB"},
        {"sink refuses", whole.size(), 2u << 20, "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string streamed;
        std::vector<long> statuses;
        HttpRequest r = get(service().base_url() + "/big");
        r.max_body = c.max_body;
        // An empty string asks for more; any other text ends the exchange and becomes part of its
        // error.
        r.body_sink = [&](const service::HttpResponse& head, std::string_view bytes) {
            statuses.push_back(head.status);
            EXPECT_EQ(head.header("Content-Type"), "application/octet-stream");
            EXPECT_TRUE(head.body.empty());
            // Tested before the bytes are added, so the piece that crosses 2 MiB is still kept and
            // the next one is refused.
            if (streamed.size() >= c.refuse_after)
                return std::string("disk full");
            streamed.append(bytes);
            return std::string();
        };
        const auto result = session().perform(r);
        // What arrived has to be a prefix of the whole, also where the exchange was cut short.
        EXPECT_EQ(whole.compare(0, streamed.size(), streamed), 0);
        EXPECT_LE(streamed.size(), c.max_body);
        // More than one call shows that the body came in pieces and was not collected first. The
        // status is the same in each of them.
        EXPECT_GT(statuses.size(), 1u);
        EXPECT_EQ(std::set<long>(statuses.begin(), statuses.end()), std::set<long>{200});
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error;
            EXPECT_EQ(streamed.size(), whole.size());
            // The bytes went to the sink alone; the final response holds only the status and the
            // headers.
            EXPECT_TRUE(result.response->body.empty());
        } else {
            EXPECT_FALSE(result.ok());
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        }
    }
}

TEST_F(HttpSessionTest, RefusesPlainHttpAndUntrustedCertificates) {
    service().reply("GET", "/x", ScriptedReply::json("{}"));
    // Where the system's TLS checks no certificate by itself, only plain http is tried.
    const std::string unchecked = snip::test::system_certificate_checks_unavailable();
    if (unchecked.empty()) {
        HttpSession untrusting;  // the system's roots only: the test CA is not among them
        const auto untrusted = untrusting.perform(get(service().base_url() + "/x"));
        EXPECT_FALSE(untrusted.ok());
        EXPECT_NE(untrusted.error.find("certificate"), std::string::npos) << untrusted.error;
    }

    std::string plain = service().base_url();
    // Replaces the five letters of "https", which leaves the same host and port with only the
    // scheme changed.
    plain.replace(0, 5, "http");
    EXPECT_FALSE(session().perform(get(plain + "/x")).ok());
    // Checked after both attempts: neither got as far as a request that the service could record.
    EXPECT_TRUE(service().requests().empty());
    // Comes last, so the plain http checks have already run, and the part that was left out is
    // reported as skipped instead of passing silently.
    if (!unchecked.empty())
        GTEST_SKIP() << "plain http was refused; an untrusted certificate was not tried: "
                     << unchecked;
}

TEST_F(HttpSessionTest, FiftyPollsReuseOneConnection) {
    service().reply("GET", "/dokrav2/result/7/", ScriptedReply::json(R"({"status": "pending"})"));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(session().perform(get(service().base_url() + "/dokrav2/result/7/")).ok());
    EXPECT_EQ(service().requests().size(), 50u);
    // A new connection for each poll would give 50. The bound of 2 leaves room for a single
    // reconnection.
    EXPECT_LE(service().connection_count(), 2u);
    std::cout << "[ measure ] 50 polls used " << service().connection_count()
              << " TLS connection(s)\n";
}

#ifndef _WIN32
// This process's descriptors by number, and whether a program it starts would inherit each.
std::map<int, bool> descriptors_inherited() {
    std::map<int, bool> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        // The call fails for a descriptor that has been closed since it was listed, and such an
        // entry is left out.
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0)
            found[descriptor] = (flags & FD_CLOEXEC) == 0;
    }
    return found;
}

int peer_port(int descriptor) {
    // Large enough for an address of either family; ss_family then tells which type to read it as.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // Fails for files, pipes and sockets that are not connected. They give -1, which no real port
    // equals.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

// A program this process starts (a snip child, a browser) inherits nothing of the session: not
// the pair libcurl wakes its thread with, not the live connection to the service.
TEST_F(HttpSessionTest, AStartedProgramInheritsNoDescriptorOfTheSession) {
    // Descriptors that were open before the session existed may be inheritable for reasons of
    // their own, so the first loop lets those numbers pass.
    const auto before = descriptors_inherited();
    service::SessionOptions options;
    // A separate session trusts only what its options name, and without this file its request to
    // the test service would fail on the certificate.
    options.extra_ca_file = service().ca_file();
    HttpSession own(options);
    for (const auto& [descriptor, inherited] : descriptors_inherited())
        EXPECT_TRUE(!inherited || before.count(descriptor))
            << "descriptor " << descriptor << " of the new session is inherited";

    service().reply("GET", "/alive", ScriptedReply::json("{}"));
    ASSERT_TRUE(own.perform(get(service().base_url() + "/alive")).ok());
    int connections = 0;
    for (const auto& [descriptor, inherited] : descriptors_inherited()) {
        // The connection is recognised by the port at its far end, because a descriptor number
        // does not tell what it belongs to.
        if (peer_port(descriptor) != service().port())
            continue;
        ++connections;
        EXPECT_FALSE(inherited) << "the connection on descriptor " << descriptor;
    }
    // Without this the loop above could pass by finding no connection to check.
    EXPECT_GE(connections, 1) << "the connection was not kept open";
}
#endif

// Several threads at once, each with a cookie of its own that every reply changes: a lost or
// mixed-up cookie breaks the count.
TEST_F(HttpSessionTest, StressConcurrentRequestsKeepCookiesConsistent) {
    constexpr int THREADS = 4;
    constexpr int REQUESTS = 100;
    for (int t = 0; t < THREADS; ++t) {
        const std::string name = "c" + std::to_string(t);
        // The handler answers with the count it finds in the cookie and sets it one higher. The
        // first request has no cookie, so it sees 0 and gets 1 back; the second sees 1 and gets 2.
        // The name is captured by value because the handler runs long after this loop step has
        // ended.
        service().reply_with(
            "GET", "/stress/" + std::to_string(t), [name](const RecordedRequest& r) {
                const auto found = r.cookies.find(name);
                const int seen = found == r.cookies.end() ? 0 : std::stoi(found->second);
                return ScriptedReply::json("{\"seen\": " + std::to_string(seen) + "}")
                    .cookie(name + "=" + std::to_string(seen + 1) + "; Path=/");
            });
    }
    // Atomic because all four threads may add to it.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied, since the loop goes on changing it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < REQUESTS; ++i) {
                const auto r = session().perform(
                    get(service().base_url() + "/stress/" + std::to_string(t), 20s));
                // Within a thread the requests follow one another, so request i has to see exactly
                // i. A cookie that was lost, or overwritten by an older value, gives another
                // number.
                if (!r.ok() || r.response->body != "{\"seen\": " + std::to_string(i) + "}")
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // 400 requests in all, which shows that none was lost or sent twice.
    EXPECT_EQ(service().requests().size(), static_cast<size_t>(THREADS * REQUESTS));
}

}  // namespace
}  // namespace snip::test
