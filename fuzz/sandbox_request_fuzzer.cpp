// snip_sandbox's request handling: raw HTTP requests read within their bounds (or refused) as its
// connections read them, then answered by its own routes (login bodies, multipart uploads, forms,
// paths with identifiers), and its request log line, over accounts, sessions, uploads and tasks
// that live on from one input to the next, as they do in the running service: the services are
// the sandbox's own assembly, less its network.
//
// An input is up to MAX_REQUESTS requests separated by "@NEXT@". Identifiers that a client gets
// from earlier replies are written as placeholders and filled in before each request:
// "@SESSION@" (the cookie of a session of the fuzz account, opened for each input), "@UPLOAD@"
// (that session's last upload) and "@TASK@" (its conversion task). OCR is a stand-in that answers
// at once, and the Word export runs /bin/true, which makes no document.
#include <dlfcn.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "accounts.h"
#include "request_reader.h"
#include "route_server.h"
#include "routes.h"
#include "scratch.h"
#include "services.h"
#include "sessions.h"
#include "uploads.h"
#include "wire.h"
#include "word_export.h"

// Every login costs PBKDF2 with hundreds of thousands of iterations, for unknown users too;
// fuzzed at that price the routes would see a few logins a second. The derivation itself is
// OpenSSL's, not the sandbox's: here it runs with one iteration.
extern "C" int PKCS5_PBKDF2_HMAC(const char* password,
                                 int password_size,
                                 const unsigned char* salt,
                                 int salt_size,
                                 int /*iterations*/,
                                 const EVP_MD* digest,
                                 int key_size,
                                 unsigned char* key) {
    using Derive = int (*)(const char*, int, const unsigned char*, int, int, const EVP_MD*, int,
                           unsigned char*);
    static const auto openssl = reinterpret_cast<Derive>(dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC"));
    if (!openssl)
        std::abort();
    return openssl(password, password_size, salt, salt_size, 1, digest, key_size, key);
}

namespace {

using namespace sandbox;

constexpr int MAX_REQUESTS = 8;
constexpr std::string_view SEPARATOR = "@NEXT@";
const char* const FUZZ_USER = "0900000009";

class Instant final : public Recognizer {
public:
    Result<std::string> recognise(const std::vector<StoredFile>& files,
                                  const std::atomic<bool>&) override {
        return "# Trang\n\n" + std::to_string(files.size()) + " tệp, văn bản *đã* nhận dạng";
    }
};

SandboxServices* world = nullptr;

template <typename T>
T must(Result<T> result) {
    if (!result.ok()) {
        std::fprintf(stderr, "sandbox fuzz set-up: %s\n", result.error().c_str());
        std::abort();
    }
    return std::move(result).value();
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// Every reply but a Word document is a JSON object with a text "status", and a refusal says why
// in a text "message". (A range request gets a slice of the reply, which is left out.)
void expect_json_reply(const httplib::Request& req, const httplib::Response& res) {
    if (req.has_header("Range") || res.get_header_value("Content-Type") == DOCX_CONTENT_TYPE)
        return;
    const nlohmann::json body = nlohmann::json::parse(res.body, nullptr, false);
    const auto text = [&](const char* name) {
        return body.is_object() && body.contains(name) && body[name].is_string();
    };
    if (!text("status") || (body["status"] == "error" && !text("message"))) {
        std::fprintf(stderr, "reply %d is not a JSON status: %s\n", res.status,
                     res.body.substr(0, 300).c_str());
        std::abort();
    }
}

// The requests in `bytes` as the connections read them (one after the other on a connection)
// and hand them to the routes, or refuse them.
void answer_all(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        RequestReader reader({}, world->body_bound());
        at += reader.feed(bytes.data() + at, bytes.size() - at);
        if (reader.state() == RequestReader::State::Refused) {
            httplib::Response res;
            reply_refusal(res, reader.refusal(), reader.body_bound());
            if (closing_reply(res).rfind("HTTP/1.1 " + std::to_string(reader.refusal()), 0) != 0)
                std::abort();
            expect_json_reply({}, res);
            return;
        }
        if (reader.state() != RequestReader::State::Done)
            return;
        const Outgoing reply = world->routes().answer(
            {reader.head(), std::move(reader.body()), "127.0.0.1", 50000, "127.0.0.1", 8443});
        if (reply.close)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ServiceOptions options;
    options.state_folder = snip::fuzz::scratch_folder() + "/state";
    options.ocr_workers = 1;
    options.recognizers = [] {
        return Result<std::unique_ptr<Recognizer>>(std::make_unique<Instant>());
    };
    options.max_queued_conversions = 4;
    options.pandoc = "/bin/true";
    options.max_upload_bytes = std::size_t{1} << 20;
    // No wait for a conversion in its start: every request is answered at once.
    options.convert_answer_wait = std::chrono::milliseconds(0);
    options.log_requests = false;
    world = must(make_sandbox_services(std::move(options))).release();
    must(world->accounts().add(FUZZ_USER, "mật khẩu", 1'000'000'000'000, 1));
    world->routes().set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // One line, of a bounded length, whatever the request.
        const std::string line = log_line(req, res);
        if (line.size() > MAX_LOGGED_METHOD + MAX_LOGGED_PATH + 16 ||
            line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
            std::abort();
        expect_json_reply(req, res);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string cookie = world->sessions().open(FUZZ_USER);
    std::size_t start = 0;
    for (int n = 0; n < MAX_REQUESTS && start <= input.size(); ++n) {
        std::size_t end = input.find(SEPARATOR, start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string request(input.substr(start, end - start));
        start = end + SEPARATOR.size();

        const SessionView session = world->sessions().find(cookie);
        const std::string upload = session.last_upload.value_or("");
        const std::optional<Task> task = world->uploads().task_of_upload(upload);
        replace_all(request, "@SESSION@", cookie);
        replace_all(request, "@UPLOAD@", upload);
        replace_all(request, "@TASK@", task ? task->id : "");
        answer_all(request);
    }
    world->sessions().close(cookie);
    return 0;
}
