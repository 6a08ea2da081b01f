/*
 * Turns HTTP requests into calls on the shared services, and their outcomes into replies. A static
 * table pairs methods and patterns with handlers; registration wraps each handler so that a POST
 * body is read and bounded before the handler sees it. The handlers keep no state between
 * requests: the session cookie leads from an upload to its conversion, which starts or joins a
 * task, and that task is later polled by its own id or exported by the upload's id. Quota is
 * merely looked at on upload; pages are reserved when a conversion creates its task.
 */
#include "routes.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounts.h"
#include "login_guard.h"
#include "ocr_pool.h"
#include "random_id.h"
#include "sessions.h"
#include "uploads.h"
#include "wire.h"
#include "word_export.h"

namespace sandbox {
namespace {

// Every body but an upload's is a small JSON object or form.
constexpr std::size_t MAX_SMALL_BODY_BYTES = 64 * 1024;
constexpr std::size_t ID_BYTES = 16;

const char* const NOT_LOGGED_IN = "Chưa đăng nhập.";
const char* const HELD_ELSEWHERE = "Tài khoản đang đăng nhập trên thiết bị khác.";
const char* const DEVICE_OBJECTION = "Bạn đang đăng nhập ở thiết bị khác";

const char* const UPLOAD_PATH = "/dokrav2/upload/";

// A request's body as a route sees it: at most its bound of bytes, the rest read and dropped.
struct Body {
    std::string bytes;  // not multipart
    struct Part {
        std::string name;
        std::string content;
    };
    std::vector<Part> parts;  // multipart, in the order sent
    // Tested before `readable` by the wrapper in add_routes(), and either flag keeps the body from
    // reaching a handler.
    bool too_large = false;
    bool readable = true;  // false: a multipart form that doesn't parse, or a broken transfer
};

using Handler = void (*)(Services&, const httplib::Request&, httplib::Response&, const Body&);

// The library matches `pattern` as a regular expression, whose first group a handler finds in
// req.matches[1]. For POST routes the code here also compares it with the path as plain text, so a
// POST pattern has to stay literal.
struct Route {
    const char* method;
    const char* pattern;
    Handler handler;
};

// Reads the body, keeping at most `limit` bytes (the connections refuse a larger one before it
// comes here; the routes do not count on that).
Body read_body(const httplib::Request& req,
               const httplib::ContentReader& reader,
               std::size_t limit) {
    Body body;
    std::size_t kept = 0;
    // Returning true after the limit is passed lets the reader run on to the end of the body, so
    // that the caller can answer 413; false would break the transfer off. A chunk that would cross
    // the limit is dropped whole: with a limit of 65536 and 65000 kept, a chunk of 1000 sets
    // too_large and adds nothing. `kept` runs across all parts, so the files of one form share one
    // limit.
    const auto keep = [&](std::string& into, const char* data, std::size_t size) {
        if (body.too_large || kept + size > limit) {
            body.too_large = true;
            return true;
        }
        into.append(data, size);
        kept += size;
        return true;
    };
    if (req.is_multipart_form_data()) {
        body.readable = reader(
            [&](const httplib::MultipartFormData& part) {
                // Parts count here whatever their name. Content of a part turned away still
                // arrives at the next callback, but too_large is set by then, so `keep` does not
                // append it to the last part kept.
                if (body.parts.size() <= MAX_FILES_PER_UPLOAD)
                    body.parts.push_back({part.name, {}});
                else
                    body.too_large = true;
                return true;
            },
            [&](const char* data, std::size_t size) {
                return body.parts.empty() ? true : keep(body.parts.back().content, data, size);
            });
    } else {
        body.readable = reader(
            [&](const char* data, std::size_t size) { return keep(body.bytes, data, size); });
    }
    return body;
}

std::string session_cookie(const httplib::Request& req) {
    return cookie_value(req, SESSION_COOKIE);
}

// The caller's active session, or a refusal already written into `res`.
std::optional<SessionView> active_session(Services& s,
                                          const httplib::Request& req,
                                          httplib::Response& res) {
    SessionView session = s.sessions.find(session_cookie(req));
    switch (session.state) {
        // An empty return means that the 401 is already in `res`, so callers just return. A
        // displaced session gets the same status as an absent one, and only the message tells them
        // apart.
        case SessionState::Active:
            return session;
        case SessionState::Displaced:
            reply_error(res, 401, HELD_ELSEWHERE);
            return std::nullopt;
        case SessionState::None:
            break;
    }
    reply_error(res, 401, NOT_LOGGED_IN);
    return std::nullopt;
}

// Whole KiB, rounded down: the small bound of 65536 bytes reads as 64 KiB.
std::string too_large_message(std::size_t limit) {
    return "Yêu cầu quá lớn (tối đa " + std::to_string(limit / 1024) + " KiB).";
}

// Anything in `line` may come from a client: it is made printable, one line.
void log(const std::string& line) {
    std::fprintf(stderr, "snip_sandbox: %s\n", printable(line).c_str());
}

// ---- accounts and sessions ----------------------------------------------------------------------

void login(Services& s, const httplib::Request& req, httplib::Response& res, const Body& body) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object.
    // It therefore ends in the same 400 as a member that is absent or not a string.
    const nlohmann::json object = nlohmann::json::parse(body.bytes, nullptr, false);
    const auto text_member = [&](const char* name) -> std::optional<std::string> {
        // contains() has to come before the index: on a const object, operator[] with an absent
        // key is undefined behaviour.
        if (!object.is_object() || !object.contains(name) || !object[name].is_string())
            return std::nullopt;
        return object[name].get<std::string>();
    };
    const auto username = text_member("username");
    const auto password = text_member("password");
    if (!username || !password)
        return reply_error(res, 400,
                           "Yêu cầu đăng nhập cần một đối tượng JSON có \"username\" và "
                           "\"password\" dạng chuỗi.");
    // The sizes count bytes, not characters, so accented letters take more than one. Testing them
    // here keeps overlong input away from the guard and from the password check.
    if (username->empty() || password->empty() || username->size() > MAX_USERNAME_BYTES ||
        password->size() > MAX_PASSWORD_BYTES)
        return reply_error(res, 400, "Tên đăng nhập hoặc mật khẩu rỗng hay quá dài.");
    // Asked before the password is looked at, so a caller who still has to wait costs no
    // verification, and the attempt is not recorded.
    if (const auto wait = s.logins.wait_before_login(*username, req.remote_addr);
        wait.count() > 0) {
        res.set_header("Retry-After", std::to_string(wait.count()));
        return reply_error(res, 429,
                           "Đăng nhập sai quá nhiều lần, hãy thử lại sau " +
                               std::to_string(wait.count()) + " giây.");
    }
    bool verified = false;
    {
        // The inner braces limit the turn to the verification; it is given up before the result is
        // recorded or a session opened. Without a turn nothing was tried, so the 503 leaves no
        // record with the guard.
        const auto turn = s.logins.hashing_turn();
        if (!turn)
            return reply_error(res, 503, "Máy chủ đang bận, hãy thử lại sau.");
        verified = s.accounts.verify(*username, *password);
    }
    // Both outcomes are recorded, and before the refusal below returns; otherwise failed attempts
    // would not reach the guard that sets the waits.
    s.logins.record(*username, req.remote_addr, verified);
    if (!verified) {
        log("login refused");
        return reply_error(res, 401, "Sai số điện thoại hoặc mật khẩu.");
    }
    const std::string cookie = s.sessions.open(*username);
    // HttpOnly hides the cookie from page scripts, and Secure makes the browser send it over HTTPS
    // only.
    res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + cookie + "; Path=/; Max-Age=" +
                                     std::to_string(SESSION_LIFETIME.count()) +
                                     "; HttpOnly; Secure; SameSite=Lax");
    log("login of " + *username);
    reply_json(res, 200, {{"status", "ok"}, {"message", "Đăng nhập thành công."}});
}

void check_session(Services& s, const httplib::Request& req, httplib::Response& res, const Body&) {
    if (active_session(s, req, res))
        reply_json(res, 200, {{"status", "ok"}});
}

void logout(Services& s, const httplib::Request& req, httplib::Response& res, const Body&) {
    // The state of the session is not asked for, so a client whose session is displaced or gone
    // also gets an "ok" and has its cookie cleared.
    s.sessions.close(session_cookie(req));
    // Max-Age=0 makes the browser discard the cookie at once. Name and Path must stay as login()
    // sets them, or the browser would treat this as a different cookie and keep the old one.
    res.set_header("Set-Cookie", std::string(SESSION_COOKIE) +
                                     "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
    reply_json(res, 200, {{"status", "ok"}, {"message", "Đã đăng xuất."}});
}

// The page a browser would see at the login address; to a session displaced by a newer login
// elsewhere it objects.
void device_check(Services& s, const httplib::Request& req, httplib::Response& res, const Body&) {
    // Unlike active_session(), this answers 200 in all three states; the client has to read
    // "status" to tell them apart.
    const SessionView session = s.sessions.find(session_cookie(req));
    switch (session.state) {
        case SessionState::Active:
            return reply_json(res, 200, {{"status", "ok"}, {"message", "Đã đăng nhập."}});
        case SessionState::Displaced:
            return reply_json(res, 200, {{"status", "error"}, {"message", DEVICE_OBJECTION}});
        case SessionState::None:
            break;
    }
    reply_json(res, 200, {{"status", "login_required"}, {"message", NOT_LOGGED_IN}});
}

void quota(Services& s, const httplib::Request& req, httplib::Response& res, const Body&) {
    const auto session = active_session(s, req, res);
    if (!session)
        return;
    // A live session does not prove that the account still has a quota entry, hence the 404.
    const auto quota = s.accounts.quota(session->username);
    if (!quota)
        return reply_error(res, 404, "Không tìm thấy tài khoản.");
    reply_json(res, 200,
               {{"status", "ok"},
                {"used_total", quota->used_total},
                {"max_total_pages", quota->max_total_pages},
                {"remaining_total", quota->remaining_total()}});
}

// ---- uploads and conversions -------------------------------------------------------------------

void upload(Services& s, const httplib::Request& req, httplib::Response& res, const Body& body) {
    const auto session = active_session(s, req, res);
    if (!session)
        return;
    // A body of another type was read into `bytes` and leaves `parts` empty; testing the type
    // first gives the client the more exact message.
    if (!req.is_multipart_form_data())
        return reply_error(res, 400,
                           "Upload cần một form multipart với các tệp ở trường pdf_file.");
    std::vector<std::string> files;
    // Fields with other names are passed over, and several files may come under the same name,
    // kept in the order sent.
    for (const Body::Part& part : body.parts)
        if (part.name == "pdf_file")
            files.push_back(part.content);
    if (files.empty())
        return reply_error(res, 400, "Không có tệp nào ở trường pdf_file.");
    // This asks only whether anything is left, not whether the upload fits. With one page left, a
    // five-page upload is accepted here and refused by convert(), where the pages are reserved. An
    // account without a quota entry is refused like one that has used it up.
    const auto quota = s.accounts.quota(session->username);
    if (!quota || quota->remaining_total() <= 0)
        return reply_error(res, 403, "Quota đã hết. Vui lòng liên hệ quản trị viên.");

    // The store may refuse the files; its own explanation then goes to the client as a 400, and
    // the session's last upload stays as it was.
    Result<Upload> stored = s.uploads.add(session->username, files);
    if (!stored.ok())
        return reply_error(res, 400, stored.error());
    // This link is what convert() follows, since its request names no upload. The "session_id" in
    // the reply is the upload's id, not the login cookie, and word_export() expects it under that
    // same name.
    s.sessions.set_last_upload(session_cookie(req), stored.value().id);
    reply_json(res, 200, {{"status", "success"}, {"session_id", stored.value().id}});
}

// The conversion of the caller's last upload: the request names no upload, the cookie links it.
void convert(Services& s, const httplib::Request& req, httplib::Response& res, const Body&) {
    const auto session = active_session(s, req, res);
    if (!session)
        return;
    if (!session->last_upload)
        return reply_error(res, 409, "Chưa có tệp nào được upload trong phiên này.");
    // The session remembers just an id, so the upload behind it may be gone by now; the client is
    // then told to upload again.
    const std::optional<Upload> upload = s.uploads.upload(*session->last_upload);
    if (!upload)
        return reply_error(res, 409, "Không còn tìm thấy tệp đã upload, hãy upload lại.");

    // Starting a task for an upload that has one gives back that task with `created` false. Only
    // the call that created it reserves pages and submits the work, so a repeated request goes
    // straight to the wait below and is not charged twice.
    Result<UploadStore::TaskStart> start = s.uploads.start_task(upload->id);
    if (!start.ok())
        return reply_error(res, 409, start.error());
    const Task& task = start.value().task;
    if (start.value().created) {
        // Pages are reserved before the work is queued, so no recognition begins unpaid. On
        // refusal the new task is dropped; left in place, it would stay pending with nothing
        // working on it, and a later request would join it instead of starting afresh.
        if (!s.accounts.reserve(upload->username, upload->pages)) {
            s.uploads.drop_task(task.id);
            // Read again for the message alone; the figure may differ from the one reserve() saw
            // if another request changed the quota in between.
            const auto quota = s.accounts.quota(upload->username);
            return reply_error(
                res, 403,
                "Không đủ quota: cần " + std::to_string(upload->pages) + " trang, còn " +
                    std::to_string(quota ? quota->remaining_total() : 0) + " trang.");
        }
        // A refused submission is undone step by step: the pages go back first, then the task is
        // dropped. For a three-page upload, three pages are reserved above and the same three
        // released here, so the client can retry at no cost.
        if (!s.ocr.submit({task.id, upload->files})) {
            s.accounts.release(upload->username, upload->pages);
            s.uploads.drop_task(task.id);
            return reply_error(res, 503, "Máy chủ đang bận, hãy thử lại sau.");
        }
    }
    // A short conversion (a snip of a few lines) ends within the wait: its text goes back in
    // this reply, and the client needs no poll.
    const std::optional<Task> now = s.uploads.wait_while_pending(task.id, s.convert_answer_wait);
    // The text goes out as "file" here but as "text" from result(); a client has to look for both
    // names.
    if (now && now->state == TaskState::Done)
        return reply_json(res, 200, {{"status", "success"}, {"file", now->text}});
    // A failed recognition is still an answered request, so the HTTP status stays 200 and "status"
    // carries the error, as in result().
    if (now && now->state == TaskState::Failed)
        return reply_json(res, 200,
                          {{"status", "error"}, {"message", "Nhận dạng thất bại: " + now->error}});
    // Reached when the wait ran out, and also when the store no longer had the task; in the second
    // case a poll with this id gets a 404.
    reply_json(res, 200, {{"status", "pending"}, {"task_id", task.id}});
}

void result(Services& s, const httplib::Request& req, httplib::Response& res, const Body&) {
    // The group in the route's pattern takes any text without a slash, so the shape of the id is
    // still unchecked at this point.
    const std::string id = req.matches[1];
    // An id of the wrong shape is not looked up at all and ends in the same 404 as an unknown one.
    const std::optional<Task> task =
        is_random_hex(id, ID_BYTES) ? s.uploads.task(id) : std::nullopt;
    if (!task)
        return reply_error(res, 404, "Không tìm thấy tác vụ này.");
    switch (task->state) {
        case TaskState::Pending:
            return reply_json(res, 200, {{"status", "pending"}});
        case TaskState::Done:
            return reply_json(res, 200, {{"status", "success"}, {"text", task->text}});
        case TaskState::Failed:
            break;
    }
    reply_json(res, 200, {{"status", "error"}, {"message", "Nhận dạng thất bại: " + task->error}});
}

void word_export(Services& s,
                 const httplib::Request& req,
                 httplib::Response& res,
                 const Body& body) {
    // Only the start of the header is compared, so a value with "; charset=UTF-8" after it passes.
    // The comparison is case-sensitive.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
        return reply_error(res, 415, "Xuất Word cần một form URL-encoded có trường session_id.");
    const auto fields = form_fields(body.bytes);
    if (!fields)
        return reply_error(res, 400, "Form không hợp lệ.");
    // A field can occur more than once in a form. Two ids are refused rather than one being
    // picked, and a count of exactly one is what makes the find() below certain to succeed.
    if (fields->count("session_id") != 1)
        return reply_error(res, 400, "Form cần đúng một trường session_id.");
    const std::string id = fields->find("session_id")->second;
    const std::optional<Upload> upload =
        is_random_hex(id, ID_BYTES) ? s.uploads.upload(id) : std::nullopt;
    if (!upload)
        return reply_error(res, 404, "Không tìm thấy phiên upload này.");
    // From here on, no task, a pending one and a failed one each end in a 409 with a message of
    // its own. Only a finished task gets past, so its text is complete when the exporter reads it.
    const std::optional<Task> task = s.uploads.task_of_upload(id);
    if (!task)
        return reply_error(res, 409, "Phiên upload này chưa được chuyển thành văn bản.");
    if (task->state == TaskState::Pending)
        return reply_error(res, 409, "Đang nhận dạng, hãy thử lại sau.");
    if (task->state == TaskState::Failed)
        return reply_error(res, 409, "Nhận dạng thất bại, không có văn bản để xuất.");

    // The exporter's own error goes to the log, while the client gets a general message.
    Result<std::string> docx = s.exporter.markdown_to_docx(task->text);
    if (!docx.ok()) {
        log("export failed: " + docx.error());
        return reply_error(res, 500, "Không tạo được tệp Word.");
    }
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"ocr.docx\"");
    // Moving `docx` picks the rvalue overload of value(), which hands the document's bytes over
    // without copying them. `docx` must not be read after this.
    res.set_content(std::move(docx).value(), DOCX_CONTENT_TYPE);
}

const std::vector<Route>& routes() {
    // Built on the first call and unchanged afterwards, so requests on several threads can walk it
    // without a lock. A route added here is also picked up by the 405 replies and by the check for
    // POST routes in add_routes().
    static const std::vector<Route> table = {
        {"GET", "/accounts/login/", device_check},
        {"POST", "/users/api/login/", login},
        {"GET", "/users/api/check_session/", check_session},
        {"POST", "/users/api/logout/", logout},
        {"GET", "/dokrav2/api/quota/", quota},
        {"POST", UPLOAD_PATH, upload},
        {"POST", "/dokrav2/convert/", convert},
        {"GET", "/dokrav2/result/([^/]+)/", result},
        {"POST", "/dokrav2/export/", word_export},
    };
    return table;
}

// Wording for errors that come without a body of their own. A status not listed falls back by
// class: 502 reads as a server error, 406 as a request that is not served.
std::string default_message(int status) {
    switch (status) {
        case 400:
            return "Yêu cầu không hợp lệ.";
        case 404:
            return "Không có đường dẫn này.";
        case 413:
            return "Yêu cầu quá lớn.";
        case 411:
            return "Yêu cầu cần Content-Length hoặc Transfer-Encoding: chunked.";
        case 414:
            return "Đường dẫn quá dài.";
        case 415:
            return "Nội dung nén không được nhận.";
        case 417:
            return "Chỉ nhận Expect: 100-continue.";
        case 431:
            return "Dòng đầu yêu cầu quá dài hoặc quá nhiều.";
        case 416:
            return "Khoảng byte không hợp lệ.";
        default:
            return status >= 500 ? "Lỗi máy chủ." : "Yêu cầu không được phục vụ.";
    }
}

}  // namespace

// Must agree with the limits that add_routes() gives its POST wrappers, or the connections would
// refuse a body that its route accepts. Unknown paths and other methods get the small bound.
std::size_t body_bound(const Services& services,
                       const std::string& method,
                       const std::string& path) {
    return method == "POST" && path == UPLOAD_PATH ? services.max_upload_bytes
                                                   : MAX_SMALL_BODY_BYTES;
}

// Here `body_bound` is a number that hides the function of the same name; it matters for a 413
// alone, where the message states the limit.
void reply_refusal(httplib::Response& res, int status, std::size_t body_bound) {
    reply_error(res, status,
                status == 413 ? too_large_message(body_bound) : default_message(status));
}

// The lambdas registered below keep a reference to `services`, which must therefore live as long
// as the server answers requests.
void add_routes(httplib::Server& server, Services& services) {
    using Register =
        httplib::Server& (httplib::Server::*)(const std::string&, httplib::Server::Handler);
    // The Register type picks, among the library's overloads, the one whose handler takes no
    // content reader. The map serves the non-POST routes and the 405 replies; POST routes are
    // registered with a reader instead.
    const std::map<std::string, Register> methods = {
        {"GET", &httplib::Server::Get},       {"POST", &httplib::Server::Post},
        {"PUT", &httplib::Server::Put},       {"PATCH", &httplib::Server::Patch},
        {"DELETE", &httplib::Server::Delete}, {"OPTIONS", &httplib::Server::Options},
    };
    for (const Route& route : routes()) {
        const std::string pattern = route.pattern;
        const Handler handler = route.handler;
        // Comparing with a std::string compares the text; two plain character pointers would be
        // compared by address.
        if (route.method == std::string("POST")) {
            const std::size_t limit =
                pattern == UPLOAD_PATH ? services.max_upload_bytes : MAX_SMALL_BODY_BYTES;
            server.Post(pattern, [&services, handler, limit](const httplib::Request& req,
                                                             httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
                const Body body = read_body(req, reader, limit);
                // Size comes first: a body can be both too large and unreadable, and the 413 tells
                // the client more.
                if (body.too_large)
                    return reply_error(res, 413, too_large_message(limit));
                if (!body.readable)
                    return reply_error(res, 400, "Không đọc được nội dung yêu cầu.");
                handler(services, req, res, body);
            });
        } else {
            (server.*methods.at(route.method))(
                pattern, [&services, handler](const httplib::Request& req, httplib::Response& res) {
                    // The handler type is shared with POST routes, so the others get an empty
                    // body.
                    handler(services, req, res, Body{});
                });
        }
        // Each pattern is also registered for the other methods in the map, so a wrong method is
        // told apart from an unknown path. A GET to /dokrav2/convert/ gets 405 with "Allow: POST";
        // without this it would end as a 404.
        for (const auto& [method, add] : methods) {
            if (method == route.method)
                continue;
            (server.*add)(pattern, [allowed = std::string(route.method)](const httplib::Request&,
                                                                         httplib::Response& res) {
                res.set_header("Allow", allowed);
                reply_error(res, 405, "Đường dẫn này chỉ nhận " + allowed + ".");
            });
        }
    }

    // Bodies are bounded: a POST route reads its own (above); any other request may carry only
    // a small one. The connections refuse a larger one before it comes here, and answer a client
    // that asks before sending (Expect: 100-continue) themselves; these stay as the second line.
    const auto reads_own_body = [](const httplib::Request& req) {
        if (req.method != "POST")
            return false;
        // The path is compared as plain text, which works while POST patterns have no groups or
        // wildcards. A POST route with a group would not be recognised here and would fall under
        // the small bound of the pre-routing check.
        for (const Route& route : routes())
            if (route.method == std::string("POST") && req.path == route.pattern)
                return true;
        return false;
    };
    const auto refused = [&services, reads_own_body](const httplib::Request& req,
                                                     httplib::Response& res) {
        const std::size_t limit = reads_own_body(req) && req.path == UPLOAD_PATH
                                      ? services.max_upload_bytes
                                      : MAX_SMALL_BODY_BYTES;
        // A length equal to the limit passes: 65536 is let through under the small bound, 65537 is
        // refused. A chunked request has no Content-Length and is not judged here; read_body()
        // counts what arrives for a POST route.
        if (!req.has_header("Content-Length") ||
            req.get_header_value<uint64_t>("Content-Length") <= limit)
            return false;
        reply_error(res, 413, too_large_message(limit));
        return true;
    };
    // 100 tells the client to go on and send its body; with 413 the refusal already written into
    // `res` is the answer.
    server.set_expect_100_continue_handler(
        [refused](const httplib::Request& req, httplib::Response& res) {
            return refused(req, res) ? 413 : 100;
        });
    // Handled ends the request before the library reads its body. POST routes are let through even
    // when the length is too large, because their wrapper reads the body to its end and then gives
    // the 413 itself.
    server.set_pre_routing_handler(
        [refused, reads_own_body](const httplib::Request& req, httplib::Response& res) {
            return !reads_own_body(req) && refused(req, res)
                       ? httplib::Server::HandlerResponse::Handled
                       : httplib::Server::HandlerResponse::Unhandled;
        });
    // The connections hold every body to its route's bound before it comes here; this is the
    // second line.
    server.set_payload_max_length(services.max_upload_bytes);

    // Only replies still without a body are filled in. Without this test, a handler's own message,
    // such as the 404 for an unknown task, would give way to the general text for its status.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            reply_error(res, res.status, default_message(res.status));
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            // An exception_ptr can't be inspected directly, so it is thrown again to reach its
            // message. The second catch takes whatever does not derive from std::exception; in
            // both cases the details stay in the log and the client sees a plain 500.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log(std::string("internal error: ") + e.what());
            } catch (...) {
                log("internal error");
            }
            reply_error(res, 500, "Lỗi máy chủ.");
        });
}

}  // namespace sandbox
