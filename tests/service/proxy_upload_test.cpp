// A snip's picture and its Word export carried by a real CONNECT proxy between the session and
// the test service, as the user's own proxy with a login.
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "memory_credential_store.h"
#include "service/proxy.h"
#include "service/upload.h"
#include "service/word_export.h"
#include "service_fixture.h"
#include "support/recording_boxes.h"
#include "support/test_proxy.h"
#include "test_pictures.h"

namespace snip::test {
namespace {

// Built on the local fixture for its home_ directory, where the picture is saved, so the session
// and the service accessor have to be added here.
class ProxyUploadTest : public LocalFixture {
protected:
    // This override replaces the base's SetUp, which therefore has to be called by hand. The fresh
    // session drops connections left by earlier tests, which could otherwise carry the upload
    // without a new tunnel.
    void SetUp() override {
        LocalFixture::SetUp();
        start_fresh_session();
    }
    TestService& service() { return shared_service(); }
};

TEST_F(ProxyUploadTest, TheUploadAndTheExportGoThroughTheProxy) {
    const std::string docx =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "ok"})"));
    service().reply("POST", "/dokrav2/upload/",
                    ScriptedReply::json(R"({"status": "success", "session_id": "s-9"})"));
    ScriptedReply document;
    // The length is given because the text holds a zero byte, at which a plain C string would end;
    // the 17 bytes are its 16 characters and the closing zero.
    document.body = std::string("PK\x03\x04 document \x00\xff", 17);
    document.content_type = docx;
    service().reply("POST", "/dokrav2/export/", document);

    TestProxy proxy(TestProxy::Login{"bob", "pw"});
    const service::ProxyChoice choice{service::ProxyChoice::Kind::Own, "127.0.0.1", proxy.port(),
                                      "bob"};
    MemoryCredentialStore passwords;
    // Stored before use_proxy is handed the store, under the key for this user, host and port.
    passwords.passwords[service::proxy_credential_user(choice)] = "pw";
    service::use_proxy(choice, passwords);

    const auto snip = home_ / "snip.png";
    save_picture(snip, {640, 200, 3});
    RecordingBoxes boxes;
    const auto uploaded = service::upload_file(
        snip.u8string(), [](const std::string&) {}, boxes);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(uploaded.kind, service::UploadOutcome::Kind::Uploaded);
    const auto sent = service().requests_to("/dokrav2/upload/");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].parts.size(), 1u);
    // A PNG starts with a byte that isn't text, followed by these three letters, so the comparison
    // begins at index 1.
    EXPECT_EQ(sent[0].parts[0].content.substr(1, 3), "PNG");

    const auto exported = service::request_word_export("s-9");
    EXPECT_TRUE(exported.ok) << exported.error;
    EXPECT_EQ(exported.body, document.body);

    // Every connection the session made went through the proxy, logged in.
    const std::string target = "127.0.0.1:" + std::to_string(service().port());
    std::size_t tunnels = 0;
    for (const ProxyRequest& tunnel : proxy.requests()) {
        EXPECT_EQ(tunnel.target, target);
        // Only accepted tunnels must carry credentials, because a client may first ask without
        // them and be answered 407. One tunnel is enough, since the export can reuse the upload's
        // connection.
        if (tunnel.answer == 200) {
            ++tunnels;
            EXPECT_FALSE(tunnel.authorization.empty());
        }
    }
    EXPECT_GE(tunnels, 1u);
}

}  // namespace
}  // namespace snip::test
