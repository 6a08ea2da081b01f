// The protocol as the client speaks it, against the sandbox: one device per account, quota
// counted per converted page, malformed requests answered with JSON errors that cost nothing,
// and polls and logins answered while OCR runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "accounts.h"
#include "login_guard.h"
#include "base/build_config.h"
#include "sandbox_fixture.h"
#include "service/account.h"
#include "service/session.h"
#include "service/upload.h"
#include "service/word_export.h"
#include "test_pictures.h"

namespace sandbox::test {
namespace {

namespace service = snip::service;
using service::SessionCheckOutcome;

// Runs the client's own service functions and hand-built HTTP requests against a sandbox whose
// recognition is scripted. The service functions act on the client's one session,
// service::session(), while a separate HttpSession stands for another device with a login of its
// own. Tests start the sandbox first, then log in, because what a request may do hangs on the
// session behind it: an upload belongs to it, and a conversion takes that upload without naming
// it. Message boxes the client would show are collected in RecordingBoxes, so a refusal can be
// checked by its title and text. The last test goes below HTTP and tries single TLS 1.2 cipher
// suites on the sandbox's port.
nlohmann::json login_body(const std::string& username, const std::string& password) {
    return {{"username", username}, {"password", password}};
}

// Encoded PNG bytes that count as one page. The text drawn does not change the scripted result:
// the default picture and "Hai" both convert to "# Kết quả\n\n1 trang".
std::string small_png(const char* text = "Ảnh chụp") {
    return encoded(text_picture({{text, 24, false}}, 400), "PNG");
}

// A name of its own for this group of tests; googletest builds a new fixture object for each of
// them.
class ProtocolTest : public SandboxTest {};

// Two sessions take the same account in turn: this device, the other one, then this one again.
// After each login the newest holder is Held or "ok", and the earlier one is refused.
TEST_F(ProtocolTest, ALoginElsewhereTakesTheAccountFromThisDevice) {
    start_with_scripted_ocr();
    RecordingBoxes boxes;
    ASSERT_TRUE(service::login(DEMO_USERNAME, DEMO_PASSWORD, boxes)) << boxes.titles();
    EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Held);
    EXPECT_EQ(service::post_login_device_check().outcome, service::DeviceCheckOutcome::NoObjection);
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 0/100 (Còn lại: 100)");

    // A second session with its own login state. Sending this login through service::session()
    // would only renew the first device's login and displace nobody.
    service::HttpSession other(device_options());
    const RawReply other_login =
        post_json(other, url("/users/api/login/"), login_body(DEMO_USERNAME, DEMO_PASSWORD));
    // value() with a default gives "" when the field is missing, so a reply without a status fails
    // the comparison and prints its body.
    ASSERT_EQ(other_login.body.value("status", ""), "ok") << other_login.body.dump();
    EXPECT_EQ(get(other, url("/users/api/check_session/")).body.value("status", ""), "ok");

    // This device has lost the account: every call that needs it says so.
    EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Refused);
    const service::DeviceCheck objection = service::post_login_device_check();
    EXPECT_EQ(objection.outcome, service::DeviceCheckOutcome::Objection);
    EXPECT_EQ(objection.text, "Bạn đang đăng nhập ở thiết bị khác");
    // A refused quota request turns into this fixed sentence, not into a line with zero counts.
    EXPECT_EQ(service::get_quota_info(), "Không lấy được quota người dùng.");
    const std::string picture = write_temp("snip.png", small_png());
    bool called_back = false;
    // The callback would receive the new upload's identifier. A blocked upload has none, so the
    // callback must stay uncalled and the outcome is Failed.
    const auto blocked = service::upload_file(
        picture, [&](const std::string&) { called_back = true; }, boxes);
    EXPECT_EQ(blocked.kind, service::UploadOutcome::Kind::Failed);
    EXPECT_FALSE(called_back);
    // The successful login above added no box, so the one recorded here belongs to the blocked
    // upload.
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].title, "Blocked");

    // The other device logging out gives nothing back: this one logs in again.
    service::HttpRequest logout;
    logout.method = "POST";
    logout.url = url("/users/api/logout/");
    // The other device still held the account, so its logout is accepted. That ends its own login
    // only and does not revive the session it displaced.
    EXPECT_EQ(send(other, logout).body.value("status", ""), "ok");
    EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Refused);
    ASSERT_TRUE(service::login(DEMO_USERNAME, DEMO_PASSWORD, boxes));
    EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Held);
    EXPECT_EQ(get(other, url("/users/api/check_session/")).body.value("status", ""), "error");

    service::logout_request();
    EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Refused);
    // No session is held here, yet there is no objection, unlike after the other device's login.
    // The device check objects to an account taken by another device, while check_session()
    // refuses in both situations.
    EXPECT_EQ(service::post_login_device_check().outcome, service::DeviceCheckOutcome::NoObjection);
}

// The cases are a password with one character too many, one in the wrong letter case, and an
// unknown username. All three must give the same message, so the reply does not tell whether the
// username exists.
TEST_F(ProtocolTest, AWrongLoginIsRefusedWithTheServicesMessage) {
    start_with_scripted_ocr();
    const struct {
        const char* username;
        const char* password;
    } cases[] = {
        {DEMO_USERNAME, "demo12345"}, {DEMO_USERNAME, "DEMO1234"}, {"0999999999", DEMO_PASSWORD}};
    // Two of these failures fall on the demo account and count towards LoginGuard::FREE_FAILURES.
    // Further wrong passwords for it could reach the limit, where the message becomes the one
    // about waiting.
    for (const auto& c : cases) {
        RecordingBoxes boxes;
        EXPECT_FALSE(service::login(c.username, c.password, boxes));
        ASSERT_EQ(boxes.calls().size(), 1u) << c.password;
        EXPECT_EQ(boxes.calls()[0].title, "Login failed");
        EXPECT_EQ(boxes.calls()[0].text, "Sai số điện thoại hoặc mật khẩu.");
        EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Refused);
    }
}

// Guessing is slowed down: after a few failures even the right password waits its turn, and the
// client shows the service's reason.
TEST_F(ProtocolTest, RepeatedWrongLoginsMakeTheAccountWaitBeforeTheNextTry) {
    start_with_scripted_ocr();
    // Each of the free failures still gets the ordinary message. The number in the password makes
    // every guess a different one: "đoán 0", "đoán 1" and so on.
    for (int i = 0; i < LoginGuard::FREE_FAILURES; ++i) {
        RecordingBoxes boxes;
        EXPECT_FALSE(service::login(DEMO_USERNAME, "đoán " + std::to_string(i), boxes));
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, "Sai số điện thoại hoặc mật khẩu.") << i;
    }
    RecordingBoxes wrong;
    // One wrong try beyond the free ones, after which the account is expected to be waiting. Only
    // its failure is checked, not its message.
    EXPECT_FALSE(service::login(DEMO_USERNAME, "đoán nữa", wrong));
    // A fresh recorder, so that the single box counted below is the one for the right password.
    RecordingBoxes right;
    EXPECT_FALSE(service::login(DEMO_USERNAME, DEMO_PASSWORD, right));
    ASSERT_EQ(right.calls().size(), 1u);
    EXPECT_EQ(right.calls()[0].title, "Login failed");
    // Matched as a part of the text, so the box may say more around this sentence.
    EXPECT_NE(right.calls()[0].text.find("Đăng nhập sai quá nhiều lần, hãy thử lại sau"),
              std::string::npos)
        << right.calls()[0].text;
}

// The limit of 4 pages is used up step by step: a PNG makes 1, a failed JPEG adds 0, a two-page
// PDF makes 3, a second PDF is refused, and another PNG makes 4. Each step relies on the count
// left by the one before, so they cannot be reordered.
TEST_F(ProtocolTest, QuotaCountsEveryConvertedPageAndNothingElse) {
    add_account("0911111111", "mật khẩu", 4);
    start_with_scripted_ocr();
    RecordingBoxes boxes;
    ASSERT_TRUE(service::login("0911111111", "mật khẩu", boxes)) << boxes.titles();
    // Expected from the first reading on, with 4 of 4 pages left, while the demo account shows no
    // warning with 100 of 100 left. The warning therefore follows the number of pages left, not
    // the share used.
    const std::string warning =
        "\n⚠️ Quota của bạn sắp hết, vui lòng liên hệ quản trị viên.";
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 0/4 (Còn lại: 4)" + warning);

    const std::string png = write_temp("one.png", small_png());
    EXPECT_EQ(convert_with_client(png, boxes), "# Kết quả\n\n1 trang") << boxes.titles();
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 1/4 (Còn lại: 3)" + warning);

    // A conversion that fails costs nothing. Failing within the start's wait, it is answered
    // by the start as a failure, which the client shows at once (a failure that a poll reports
    // keeps the client polling until its limit).
    const std::string jpeg = write_temp("photo.jpg", encoded(text_picture({{"JPEG"}}, 300), "JPG"));
    // The JPEG is the input on which the scripted recognition fails; the PNGs and PDFs in this
    // test are read.
    EXPECT_FALSE(convert_with_client(jpeg, boxes, nullptr, {std::chrono::milliseconds(20), 25}));
    EXPECT_EQ(boxes.calls().back().title, "Convert failed");
    EXPECT_NE(boxes.calls().back().text.find("Nhận dạng thất bại"), std::string::npos)
        << boxes.calls().back().text;
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 1/4 (Còn lại: 3)" + warning);

    const std::string two_pages = pdf_with_pages({{"Trang một"}, {"Trang hai"}});
    // One file, but two pages: the count goes from 1 to 3.
    EXPECT_EQ(convert_with_client(write_temp("a.pdf", two_pages), boxes), "# Kết quả\n\n2 trang");
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 3/4 (Còn lại: 1)" + warning);

    // Two more pages than are left: the upload is taken, its conversion is not.
    EXPECT_FALSE(convert_with_client(write_temp("b.pdf", two_pages), boxes));
    EXPECT_EQ(boxes.calls().back().title, "Convert failed");
    // The conversion needs 2 pages and 1 is left, so it is refused as a whole. The page left over
    // is not spent, which the next PNG proves by using it.
    EXPECT_NE(boxes.calls().back().text.find("Không đủ quota: cần 2 trang, còn 1 trang."),
              std::string::npos)
        << boxes.calls().back().text;

    EXPECT_EQ(convert_with_client(write_temp("two.png", small_png("Hai")), boxes),
              "# Kết quả\n\n1 trang");
    // At zero the warning gives way to another line. The contact is taken from the build
    // configuration, so the expectation follows whatever the build sets.
    EXPECT_EQ(service::get_quota_info(),
              "📊 Quota: 4/4 (Còn lại: 0)\n🚫 Quota của bạn đã hết. Vui lòng liên hệ quản trị "
              "viên (Zalo: " +
                  std::string(snip::config::admin_contact) + ").");

    EXPECT_FALSE(convert_with_client(write_temp("three.png", small_png("Ba")), boxes));
    // With nothing left the refusal comes a step earlier, at the upload. With 1 page left the
    // two-page PDF was still taken and failed only at its conversion.
    EXPECT_EQ(boxes.calls().back().title, "Upload failed");
    EXPECT_NE(boxes.calls().back().text.find("Quota đã hết"), std::string::npos);

    // The pages used outlive the sandbox.
    sandbox().stop();
    // Opened after stop(), as a second Accounts object on the same file, so the figure comes from
    // disk and not from the running sandbox's memory. The 4 is 1 + 2 + 1 converted pages.
    auto accounts = Accounts::open(state_folder() + "/accounts.json");
    ASSERT_TRUE(accounts.ok());
    EXPECT_EQ(accounts.value()->quota("0911111111")->used_total, 4);
}

// Sends each bad request in turn on two long-lived sessions, then converts the upload made
// beforehand. A bad request that replaced that upload, ended the login or counted a page would
// show in the last checks.
TEST_F(ProtocolTest, MalformedRequestsGetJsonErrorsAndCostNothing) {
    SandboxOptions options;
    // 1 << 20 is 1,048,576 bytes. The big file below has 1536 * 1024 = 1,572,864 filler bytes, so
    // it is over this bound.
    options.max_upload_bytes = 1 << 20;
    start_with_scripted_ocr(options);
    service::HttpSession device(device_options());
    // Never logs in; it sends the cases that expect 401.
    service::HttpSession stranger(device_options());
    ASSERT_EQ(post_json(device, url("/users/api/login/"), login_body(DEMO_USERNAME, DEMO_PASSWORD))
                  .body.value("status", ""),
              "ok");
    // The upload that the errors below must leave as the session's last.
    service::HttpRequest good;
    good.method = "POST";
    good.url = url("/dokrav2/upload/");
    good.files = {{"pdf_file", "good.png", "image/png", write_temp("good.png", small_png())}};
    const RawReply uploaded = send(device, good);
    ASSERT_EQ(uploaded.body.value("status", ""), "success") << uploaded.body.dump();
    // Put into the export cases below, where a known upload that is not converted yet gives 409
    // and an unknown identifier gives 404.
    const std::string upload_id = uploaded.body.value("session_id", "");

    // Named and declared as a PNG but holding plain text, so only a look at the content can refuse
    // it.
    const std::string text_file = write_temp("notes.png", "chỉ là chữ");
    // Begins with the first four bytes of a PNG, so its size is what the case tests. The hex
    // escape ends before "P", which is not a hex digit.
    const std::string big_file = write_temp("big.png", "\x89PNG" + std::string(1536 * 1024, 'x'));
    const std::string png_file = write_temp("ok.png", small_png());
    const struct {
        const char* name;
        // A reference, so the cases share the two sessions and their login state.
        service::HttpSession& who;
        const char* method;
        std::string path;
        // Empty means that the test sets no Content-Type itself, as in the cases that send files.
        std::string content_type;
        std::string body;
        std::vector<service::MultipartFile> files;
        long status;
    } cases[] = {
        // clang-format off
        {"login, not JSON", device, "POST", "/users/api/login/", "application/json", "{user", {}, 400},
        {"login, JSON array", device, "POST", "/users/api/login/", "application/json", "[1, 2]", {}, 400},
        {"login, number as name", device, "POST", "/users/api/login/", "application/json",
         R"({"username": 900000001, "password": "demo1234"})", {}, 400},
        {"login, no password", device, "POST", "/users/api/login/", "application/json",
         R"({"username": "0900000001"})", {}, 400},
        {"login, body too large", device, "POST", "/users/api/login/", "application/json",
         R"({"username": ")" + std::string(70 * 1024, 'a') + R"(", "password": "x"})", {}, 413},
        {"login, wrong method", device, "GET", "/users/api/login/", "", "", {}, 405},
        {"quota, no session", stranger, "GET", "/dokrav2/api/quota/", "", "", {}, 401},
        {"upload, no session", stranger, "POST", "/dokrav2/upload/", "", "",
         {{"pdf_file", "ok.png", "image/png", png_file}}, 401},
        {"upload, JSON body", device, "POST", "/dokrav2/upload/", "application/json", "{}", {}, 400},
        {"upload, broken form", device, "POST", "/dokrav2/upload/",
         "multipart/form-data; boundary=zzz", "--zzz\r\nno headers, no end", {}, 400},
        {"upload, other field", device, "POST", "/dokrav2/upload/", "", "",
         {{"file", "ok.png", "image/png", png_file}}, 400},
        {"upload, text as picture", device, "POST", "/dokrav2/upload/", "", "",
         {{"pdf_file", "../../etc/passwd", "image/png", text_file}}, 400},
        {"upload, good and bad together", device, "POST", "/dokrav2/upload/", "", "",
         {{"pdf_file", "ok.png", "image/png", png_file},
          {"pdf_file", "notes.png", "image/png", text_file}}, 400},
        {"upload, over the size bound", device, "POST", "/dokrav2/upload/", "", "",
         {{"pdf_file", "big.png", "image/png", big_file}}, 413},
        {"convert, no session", stranger, "POST", "/dokrav2/convert/", "", "", {}, 401},
        {"convert, wrong method", device, "DELETE", "/dokrav2/convert/", "", "", {}, 405},
        {"result, not an identifier", device, "GET", "/dokrav2/result/..%2F..%2Faccounts/", "", "",
         {}, 404},
        {"result, unknown task", device, "GET", "/dokrav2/result/" + std::string(32, 'a') + "/",
         "", "", {}, 404},
        {"export, JSON body", device, "POST", "/dokrav2/export/", "application/json",
         R"({"session_id": ")" + upload_id + R"("})", {}, 415},
        {"export, no field", device, "POST", "/dokrav2/export/",
         "application/x-www-form-urlencoded", "other=1", {}, 400},
        {"export, field twice", device, "POST", "/dokrav2/export/",
         "application/x-www-form-urlencoded",
         "session_id=" + upload_id + "&session_id=" + upload_id, {}, 400},
        {"export, broken escape", device, "POST", "/dokrav2/export/",
         "application/x-www-form-urlencoded", "session_id=%zz", {}, 400},
        {"export, unknown upload", device, "POST", "/dokrav2/export/",
         "application/x-www-form-urlencoded", "session_id=" + std::string(32, 'b'), {}, 404},
        {"export, cached text instead of an id", device, "POST", "/dokrav2/export/",
         "application/x-www-form-urlencoded", "session_id=Xin%20ch%C3%A0o", {}, 404},
        {"export, not converted yet", device, "POST", "/dokrav2/export/",
         "application/x-www-form-urlencoded", "session_id=" + upload_id, {}, 409},
        {"unknown path", device, "GET", "/admin/", "", "", {}, 404},
        // clang-format on
    };
    for (const auto& c : cases) {
        service::HttpRequest request;
        request.method = c.method;
        request.url = url(c.path);
        if (!c.content_type.empty())
            request.headers = {{"Content-Type", c.content_type}};
        // c.method is a char pointer; comparing it with a std::string compares the characters, not
        // the addresses.
        if (c.method != std::string("GET"))
            request.body = c.body;
        request.files = c.files;
        const RawReply reply = send(c.who, request);
        // A request that got no reply ends the test, as the fields checked next would mean
        // nothing. A wrong status is only noted, and the remaining cases still run.
        ASSERT_TRUE(reply.error.empty()) << c.name << ": " << reply.error;
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.dump();
        EXPECT_EQ(reply.content_type, "application/json; charset=utf-8") << c.name;
        // Must come before the value() calls, which throw in nlohmann::json when the body is not
        // an object.
        ASSERT_TRUE(reply.json_object) << c.name;
        EXPECT_EQ(reply.body.value("status", ""), "error") << c.name;
        EXPECT_FALSE(reply.body.value("message", "").empty()) << c.name;
    }

    // Nothing was lost: the good upload is still the one that converts, and only it is counted.
    service::HttpRequest convert;
    convert.method = "POST";
    convert.url = url("/dokrav2/convert/");
    // A conversion that ends at once is answered by its start, with the text in "file".
    const RawReply started = send(device, convert);
    ASSERT_EQ(started.body.value("status", ""), "success") << started.body.dump();
    EXPECT_EQ(started.body.value("file", ""), "# Kết quả\n\n1 trang");
    // The default of -1 keeps a missing field apart from a real count of 0. The expected 1 is the
    // good upload's single page.
    EXPECT_EQ(get(device, url("/dokrav2/api/quota/")).body.value("used_total", -1), 1);
}

TEST_F(ProtocolTest, PollsAndLoginsAreAnsweredWhileOcrRuns) {
    // Holds recognition until release() below, so everything in between meets a conversion that
    // cannot have finished, without depending on timing.
    ocr_.hold();
    start_with_scripted_ocr();
    RecordingBoxes boxes;
    ASSERT_TRUE(service::login(DEMO_USERNAME, DEMO_PASSWORD, boxes));
    std::string upload_id;
    const auto uploaded = service::upload_file(
        write_temp("snip.png", small_png()), [&](const std::string& id) { upload_id = id; }, boxes);
    ASSERT_EQ(uploaded.kind, service::UploadOutcome::Kind::Uploaded) << boxes.titles();

    // The conversion start carries no upload identifier; the cookie links it to the upload.
    service::HttpRequest convert;
    convert.method = "POST";
    convert.url = url("/dokrav2/convert/");
    const RawReply started = send(service::session(), convert);
    ASSERT_EQ(started.body.value("status", ""), "pending");
    const std::string task = url("/dokrav2/result/" + started.body.value("task_id", "") + "/");
    // Waits until recognition has really begun; otherwise the checks below might run while the
    // conversion was still waiting to start.
    ocr_.wait_until_started(1);

    EXPECT_EQ(get(service::session(), task).body.value("status", ""), "pending");
    EXPECT_EQ(send(service::session(), convert).body.value("task_id", ""),
              started.body.value("task_id", ""))
        << "starting again joins the running conversion";
    // Pages are counted when the conversion succeeds, not when it starts, so a running one still
    // shows 0.
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 0/100 (Còn lại: 100)");
    service::HttpRequest early_export;
    early_export.method = "POST";
    early_export.url = url("/dokrav2/export/");
    early_export.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    early_export.body = "session_id=" + upload_id;
    EXPECT_EQ(send(service::session(), early_export).status, 409);
    service::HttpSession other(device_options());
    // This login takes the account from service::session(). Uploading would now be blocked there,
    // but polling a task it already started is still answered.
    EXPECT_EQ(post_json(other, url("/users/api/login/"), login_body(DEMO_USERNAME, DEMO_PASSWORD))
                  .body.value("status", ""),
              "ok");
    EXPECT_EQ(get(service::session(), task).body.value("status", ""), "pending");

    ocr_.release();
    // The device that lost the account still follows its conversion to the end.
    const RawReply done = poll_until_done(service::session(), task);
    EXPECT_EQ(done.body.value("status", ""), "success");
    EXPECT_EQ(done.body.value("text", ""), "# Kết quả\n\n1 trang");
}

// Whether a TLS 1.2 client that offers only `ciphers` gets through the handshake.
bool tls12_handshake(int port, const char* ciphers) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // SSL_CTX_set_cipher_list() governs TLS 1.2 and below only. Without this cap both sides could
    // agree on TLS 1.3, and the handshake would succeed whatever `ciphers` says.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, ciphers);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool done = false;
    // A failed connection also returns false, the same as a refused handshake. The accepted suites
    // in the test's table show that the port does answer.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        // SSL_connect() returns 1 only for a completed handshake; 0 and negative values are
        // failures. SSL_shutdown() is for established connections and must not follow a failed
        // handshake.
        done = SSL_connect(ssl) == 1;
        if (done)
            SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    // SSL_set_fd() leaves the socket with the caller, so SSL_free() does not close it.
    close(fd);
    SSL_CTX_free(context);
    return done;
}

TEST_F(ProtocolTest, Tls12OffersAuthenticatedEncryptionWithForwardSecrecyOnly) {
    start_with_scripted_ocr();
    // One suite per handshake, so a success can only mean that this suite was accepted. The first
    // three combine ephemeral key exchange with authenticated encryption. The next two have the
    // key exchange but use CBC with a separate MAC, and the last has GCM but no ephemeral key
    // exchange.
    const std::pair<const char*, bool> cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"ECDHE-ECDSA-AES128-SHA256", false},
        {"ECDHE-ECDSA-AES256-SHA", false},
        {"AES128-GCM-SHA256", false},
    };
    for (const auto& [ciphers, accepted] : cases)
        EXPECT_EQ(tls12_handshake(sandbox().port(), ciphers), accepted) << ciphers;
}

}  // namespace
}  // namespace sandbox::test
