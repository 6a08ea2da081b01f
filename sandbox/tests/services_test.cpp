// The sandbox's services as one assembly without a network, as the request fuzzer drives them:
// requests handed to its routes are answered, a conversion's pages are counted by the time its
// text shows and a failed one costs none, and nothing of TLS is made.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "accounts.h"
#include "connections.h"
#include "route_server.h"
#include "services.h"
#include "sessions.h"
#include "state_folder.h"
#include "test_pictures.h"

namespace sandbox {
namespace {

// Answers at once; a JPEG file fails its conversion.
class InstantOcr final : public Recognizer {
public:
    Result<std::string> recognise(const std::vector<StoredFile>& files,
                                  const std::atomic<bool>&) override {
        for (const StoredFile& file : files)
            if (file.kind == FileKind::Jpeg)
                return Failure{"JPEG"};
        // Counts files, not pages: two files of any length give "# 2 tệp".
        return "# " + std::to_string(files.size()) + " tệp";
    }
};

struct Reply {
    int status = 0;
    nlohmann::json body;
};

class ServicesTest : public ::testing::Test {
protected:
    // Builds the services with one OCR worker, then adds an account and opens its session
    // directly, so the tests need no login request.
    void SetUp() override {
        ServiceOptions options;
        options.state_folder = state_.file("state");
        options.ocr_workers = 1;
        options.recognizers = [] {
            return Result<std::unique_ptr<Recognizer>>(std::make_unique<InstantOcr>());
        };
        // Exits with success and writes nothing, so a test that needs pandoc's output cannot use
        // this fixture as it is.
        options.pandoc = "/bin/true";
        options.log_requests = false;
        auto made = make_sandbox_services(std::move(options));
        ASSERT_TRUE(made.ok()) << made.error();
        services_ = std::move(made).value();
        // Two pages are the whole allowance, which the test below uses up exactly.
        ASSERT_TRUE(services_->accounts().add("0922222222", "mật khẩu", 2, 1).ok());
        cookie_ = services_->sessions().open("0922222222");
    }

    // Writes the request as text and hands it to the routes without a socket. Content-Length is
    // sent even for an empty body, and the session's cookie goes with each request.
    Reply send(const std::string& method,
               const std::string& path,
               const std::string& content_type = "",
               const std::string& body = "") {
        std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           "Cookie: sessionid=" + cookie_ + "\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (!content_type.empty())
            head += "Content-Type: " + content_type + "\r\n";
        const Outgoing out = services_->routes().answer(
            {head + "\r\n", body, "127.0.0.1", 50000, "127.0.0.1", 8443});
        Reply reply;
        // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
        reply.status = std::stoi(out.bytes.substr(9, 3));
        const std::size_t end = out.bytes.find("\r\n\r\n");
        // Takes what follows the blank line as it stands. A body that is not JSON becomes a
        // discarded value instead of throwing here.
        reply.body = nlohmann::json::parse(out.bytes.substr(end + 4), nullptr, false);
        return reply;
    }

    // A form with one file part. Neither name nor bytes are escaped, so the name must hold no
    // quote or line end, and the bytes must not contain the boundary.
    Reply upload(const std::string& name, const std::string& bytes) {
        const std::string boundary = "----servicesboundary";
        const std::string body = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"pdf_file\"; "
                                 "filename=\"" +
                                 name + "\"\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        return send("POST", "/dokrav2/upload/", "multipart/form-data; boundary=" + boundary, body);
    }

    // A reply without the field gives -1, so a missing counter cannot pass for a count of 0.
    long long used() { return send("GET", "/dokrav2/api/quota/").body.value("used_total", -1LL); }

    // Declared before services_, so it is destroyed after them: the folder outlives the services
    // that keep their files in it.
    PrivateTempFolder state_{"/tmp"};
    std::unique_ptr<SandboxServices> services_;
    std::string cookie_;
};

QImage white_page() {
    QImage page(40, 30, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so without the fill the encoded picture could differ from
    // run to run.
    page.fill(Qt::white);
    return page;
}

// Works through the account's two pages: one success, one failure, one more success. The last
// conversion can succeed only if the failure in between cost nothing.
TEST_F(ServicesTest, RequestsAreAnsweredInProcessAndOnlyConvertedPagesAreCounted) {
    EXPECT_EQ(used(), 0);
    ASSERT_EQ(upload("a.png", test::encoded(white_page(), "PNG")).status, 200);
    // The request names no file; the session's cookie alone ties it to the upload just before, so
    // the order of the two calls matters.
    const Reply converted = send("POST", "/dokrav2/convert/");
    EXPECT_EQ(converted.body.value("status", ""), "success") << converted.body.dump();
    EXPECT_EQ(converted.body.value("file", ""), "# 1 tệp");
    EXPECT_EQ(used(), 1);

    ASSERT_EQ(upload("b.jpg", test::encoded(white_page(), "JPG")).status, 200);
    EXPECT_EQ(send("POST", "/dokrav2/convert/").body.value("status", ""), "error");
    // Still 1 after the JPEG was accepted as an upload and failed in recognition: uploading alone
    // costs no page either.
    EXPECT_EQ(used(), 1);
    // The failed conversion's page was given back: the last page left converts.
    ASSERT_EQ(upload("c.png", test::encoded(white_page(), "PNG")).status, 200);
    EXPECT_EQ(send("POST", "/dokrav2/convert/").body.value("status", ""), "success");
    EXPECT_EQ(used(), 2);

    // Read back from the services, because SetUp() moved its own options away. The paths that must
    // exist show that the folder is the right one, so the missing tls entry means something.
    const std::string state = services_->options().state_folder;
    for (const char* made : {"/accounts.json", "/uploads", "/tmp"})
        EXPECT_TRUE(std::filesystem::exists(state + made)) << made;
    EXPECT_FALSE(std::filesystem::exists(state + "/tls"));
}

}  // namespace
}  // namespace sandbox
