/*
 * Runs the scripted HTTPS service on httplib's SSLServer, with a certificate made afresh for each
 * instance. Ordinary requests arrive with their body read, while POSTs under the paced prefix read
 * it piece by piece at the set speed; both end in one function that records the request, looks up
 * the script for its method and path, waits out the delay and sends the reply. Server threads and
 * the test share the scripts, records, pace and epoch under one mutex. A reset raises the epoch
 * and a stop sets a flag, and both wake the waiting requests.
 */
#include "support/test_service.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace snip::test {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits at ';' and then at the first '=', so "a=1; b=x=y" gives a → "1" and b → "x=y". A piece
// without '=' is dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> parse_cookies(const std::string& header) {
    std::map<std::string, std::string> cookies;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        // For a piece of spaces alone find_first_not_of gives npos, and erase then empties it.
        pair.erase(0, pair.find_first_not_of(' '));
        if (const auto eq = pair.find('='); eq != std::string::npos)
            cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
    return cookies;
}

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
    const auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
}

struct TestService::Impl {
    TestCertificates certs;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    // Guards the members below it. `certs`, `server` and `port` need no lock: the constructor sets
    // them before the server thread starts.
    mutable std::mutex mutex;
    std::condition_variable wake;  // cuts delays short on reset and stop
    // Counts resets. A waiting request compares it with the value it saw at its start, so a reset
    // releases the requests already waiting but not those that come after it.
    unsigned epoch = 0;
    bool stopping = false;
    std::vector<RecordedRequest> records;
    std::set<int> ports;
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    ReadPace pace;

    void handle(const httplib::Request& req, httplib::Response& res);
    void handle_paced(const httplib::Request& req,
                      httplib::Response& res,
                      const httplib::ContentReader& content);
    void answer(const RecordedRequest& record, httplib::Response& res);
};

// For a paced request the body and files are still empty here, and handle_paced fills them in as
// it reads.
RecordedRequest record_of(const httplib::Request& req) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.headers)
        record.headers.emplace(lower(name), value);
    record.cookies = parse_cookies(record.header("cookie"));
    record.body = req.body;
    for (const auto& [name, file] : req.files)
        record.parts.push_back({file.name, file.filename, file.content_type, file.content});
    record.remote_port = req.remote_port;
    return record;
}

void TestService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    answer(record_of(req), res);
}

// Reads the body as the pace says; a read cut short (the client gone, the service reset or
// stopping) is answered with a bare 400 that nobody waits for.
void TestService::Impl::handle_paced(const httplib::Request& req,
                                     httplib::Response& res,
                                     const httplib::ContentReader& content) {
    RecordedRequest record = record_of(req);
    ReadPace my_pace;
    unsigned my_epoch = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy, so a later call of pace_reading affects only requests that start after it.
        my_pace = pace;
        my_epoch = epoch;
    }
    const auto start = std::chrono::steady_clock::now();
    size_t read = 0;
    // Called after each piece; returning false makes httplib stop reading. For a multipart body
    // `length` counts the parts' contents, not the boundaries or part headers.
    const auto pace_read = [&](size_t length) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto released = [&] { return stopping || epoch != my_epoch; };
        // The piece that would cross the limit waits here without a time limit, so the client's
        // upload stalls until a reset or stop.
        if (read + length > my_pace.stop_after) {
            wake.wait(lock, released);
            return false;
        }
        read += length;
        // Each piece is held until the moment the total is due: at 1000 bytes per second, 500
        // bytes are due 500 * 1000000 / 1000 = 500000 µs after the start. Measuring from the start
        // keeps small delays from adding up.
        if (my_pace.bytes_per_second > 0 && read <= my_pace.paced_bytes) {
            const auto due =
                start + std::chrono::microseconds(read * 1000000 / my_pace.bytes_per_second);
            wake.wait_until(lock, due, released);
        }
        return !released();
    };
    const bool whole =
        req.is_multipart_form_data()
            ? content(
                  [&](const httplib::MultipartFormData& part) {
                      // httplib calls this at the start of each part, before its data, so back()
                      // below is always the current part.
                      record.parts.push_back({part.name, part.filename, part.content_type, {}});
                      return true;
                  },
                  [&](const char* data, size_t length) {
                      record.parts.back().content.append(data, length);
                      return pace_read(length);
                  })
            : content([&](const char* data, size_t length) {
                  record.body.append(data, length);
                  return pace_read(length);
              });
    // Returns before answer, so a request whose body was cut short does not appear in the records.
    if (!whole) {
        res.status = 400;
        return;
    }
    answer(record, res);
}

void TestService::Impl::answer(const RecordedRequest& record, httplib::Response& res) {
    // Copied under the lock but called outside it: a script may then use the service's own
    // methods, which take the same mutex, and a slow one doesn't hold up other requests.
    Handler handler;
    unsigned my_epoch = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record);
        // A kept-alive connection keeps its client port, so the set's size tells connections apart
        // from requests.
        ports.insert(record.remote_port);
        my_epoch = epoch;
        const auto found = handlers.find({record.method, record.path});
        if (found != handlers.end())
            handler = found->second;
    }
    ScriptedReply reply =
        handler ? handler(record) : ScriptedReply::json(R"({"detail": "not scripted"})", 404);
    if (reply.delay.count() > 0) {
        std::unique_lock<std::mutex> lock(mutex);
        // A wait cut short by a reset still goes on to send this reply.
        wake.wait_for(lock, reply.delay, [&] { return stopping || epoch != my_epoch; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.c_str(), value);
    if (reply.drop) {
        // The extra 100 bytes keep the announced length above zero even for an empty body, so the
        // client waits for content that doesn't come.
        const size_t length = reply.body.size() + 100;
        res.set_content_provider(length, reply.content_type.c_str(),
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (reply.repeat == 1 && reply.cut_after >= reply.body.size()) {
        res.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    const size_t length = reply.body.size() * reply.repeat;
    // httplib calls the provider after this function has returned, hence the copies. With a
    // 10-byte body, repeat 3 and cut_after 25, the length says 30; offsets 0 and 10 send 10 bytes
    // each, offset 20 sends min(10, 5) = 5, and offset 25 returns false, which ends the
    // connection.
    res.set_content_provider(
        length, reply.content_type.c_str(),
        [body = reply.body, cut = reply.cut_after](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= cut || body.empty())
                return false;
            const size_t from = offset % body.size();
            const size_t count = std::min(body.size() - from, cut - offset);
            return sink.write(body.data() + from, count);
        });
}

TestService::TestService(int port) : impl_(std::make_unique<Impl>()) {
    impl_->certs = make_test_certificates();
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->certs.cert_file.c_str(),
                                                         impl_->certs.key_file.c_str());
    if (!impl_->server->is_valid())
        throw std::runtime_error("test service: bad certificate");
    auto* server = impl_->server.get();
    // A connection occupies one of the 32 workers while it is open, also during a delay or a
    // stalled read.
    server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // A high limit, so that the server doesn't close reused connections and raise the connection
    // count by itself.
    server->set_keep_alive_max_count(100000);
    server->set_tcp_nodelay(true);  // no Nagle wait between a reply's header and body writes
    server->set_keep_alive_timeout(30);
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    const std::string any = R"(/.*)";
    server->Get(any, handler);
    server->Post(any, handler);
    server->Put(any, handler);
    server->Delete(any, handler);
    // The pattern for any path matches these POSTs too, but httplib tries handlers with a content
    // reader first, before it reads the body.
    server->Post(std::string(PACED_PREFIX) + ".*",
                 [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& content) {
                     impl->handle_paced(req, res, content);
                 });

    if (port == 0) {
        impl_->port = server->bind_to_any_port("127.0.0.1");
    } else {
        // bind_to_port only tells success or failure; -1 lets one check below cover both ways of
        // binding.
        impl_->port = server->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (impl_->port <= 0)
        throw std::runtime_error("test service: cannot bind");
    impl_->thread = std::thread([server] { server->listen_after_bind(); });
}

// Waiting requests are woken first: the server thread ends only when its workers have finished, so
// a worker still in a long delay would hold up the join.
TestService::~TestService() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server->stop();
    impl_->thread.join();
}

std::string TestService::base_url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& TestService::ca_file() const {
    return impl_->certs.ca_file;
}

int TestService::port() const {
    return impl_->port;
}

void TestService::reply(const std::string& method, const std::string& path, ScriptedReply reply) {
    reply_with(method, path, [reply](const RecordedRequest&) { return reply; });
}

void TestService::reply_sequence(const std::string& method,
                                 const std::string& path,
                                 std::vector<ScriptedReply> replies) {
    // answer copies the handler for each request, so the counter and its mutex are shared by
    // pointer; otherwise each copy would start again at the first reply. With two replies the
    // indexes run 0, 1, 1, and so on. `replies` needs at least one entry, as at() throws on an
    // empty list.
    auto state = std::make_shared<std::pair<std::mutex, std::vector<ScriptedReply>>>();
    state->second = std::move(replies);
    auto next = std::make_shared<size_t>(0);
    reply_with(method, path, [state, next](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(state->first);
        const size_t at = std::min(*next, state->second.size() - 1);
        ++*next;
        return state->second.at(at);
    });
}

void TestService::reply_with(const std::string& method,
                             const std::string& path,
                             std::function<ScriptedReply(const RecordedRequest&)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->handlers[{method, path}] = std::move(handler);
}

void TestService::pace_reading(ReadPace pace) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->pace = pace;
}

// Open connections are kept, so one that is used again afterwards is counted anew.
void TestService::reset() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->epoch;
        impl_->handlers.clear();
        impl_->pace = {};
        impl_->records.clear();
        impl_->ports.clear();
    }
    impl_->wake.notify_all();
}

std::vector<RecordedRequest> TestService::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->records;
}

std::vector<RecordedRequest> TestService::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> found;
    // requests() takes the lock and returns a copy, so this must not hold the mutex itself.
    for (const auto& r : requests())
        if (r.path == path)
            found.push_back(r);
    return found;
}

size_t TestService::connection_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->ports.size();
}

}  // namespace snip::test
