// The Word export request on the wire, and which replies count as a document.
#include <gtest/gtest.h>

#include "service/word_export.h"
#include "service_fixture.h"

namespace snip::test {
namespace {

const std::string EXPORT = "/dokrav2/export/";
const std::string DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class WordExportTest : public ServiceTest {};

TEST_F(WordExportTest, SendsTheSessionIdAsTheOneFormField) {
    service().reply("POST", EXPORT, ScriptedReply::json("{}"));
    service::request_word_export("a b&c=d/é");
    const auto sent = service().requests_to(EXPORT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body, "session_id=a%20b%26c%3Dd%2F%C3%A9");
}

TEST_F(WordExportTest, OnlyStatus200WithAWordContentTypeIsADocument) {
    const char raw[] = "PK\x03\x04\x00\x00 binary \xff\x00 end";
    const std::string document(raw, sizeof raw - 1);
    struct Case {
        const char* name;
        int status;
        std::string content_type;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"docx", 200, DOCX, true},
        {"any officedocument type", 200, "application/vnd.openxmlformats-officedocument.x", true},
        {"JSON with 200", 200, "application/json", false},
        {"docx type with 201", 201, DOCX, false},
        {"docx type with 500", 500, DOCX, false},
        {"no content type", 200, "", false},
        {"type in other case", 200, "Application/vnd.openxmlformats-officedocument.x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply reply;
        reply.status = c.status;
        reply.body = document;
        reply.content_type = c.content_type;
        service().reply("POST", EXPORT, reply);
        const auto got = service::request_word_export("s");
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_TRUE(got.answered);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, document);  // byte for byte, zeros included
    }
}

TEST_F(WordExportTest, NoReplyIsAFailureWithADescription) {
    ScriptedReply dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    service().reply("POST", EXPORT, dropped);
    const auto got = service::request_word_export("s");
    EXPECT_FALSE(got.ok);
    EXPECT_FALSE(got.answered);
    EXPECT_FALSE(got.error.empty());
}

}  // namespace
}  // namespace snip::test
