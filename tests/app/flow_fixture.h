// The main window logged in against the test service, with a home folder of its own (for the
// cache file and the Desktop the save dialog starts in), a stand-in snip child, and conversions
// that poll without waiting.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_fixture.h"

namespace snip::test {

namespace flow_paths {
inline const std::string UPLOAD = "/dokrav2/upload/";
inline const std::string CONVERT = "/dokrav2/convert/";
inline const std::string RESULT = "/dokrav2/result/t1/";
inline const std::string EXPORT = "/dokrav2/export/";
inline const std::string DOCX_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
}  // namespace flow_paths

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FlowTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        saved_home_ = qgetenv("HOME");
        saved_tmp_ = qgetenv("TMPDIR");
        tmp_was_set_ = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("HOME", home_.path().toUtf8());
        QDir(home_.path()).mkpath(QStringLiteral("Desktop"));
        QDir(home_.path()).mkpath(QStringLiteral("tmp"));
        qputenv("TMPDIR", QDir(home_.path()).filePath(QStringLiteral("tmp")).toUtf8());
        AppTest::SetUp();
        root_->show();
        app_->poll = {std::chrono::milliseconds(1), 300};
        script_good_service();
        login();
    }
    void TearDown() override {
        AppTest::TearDown();
        qputenv("HOME", saved_home_);
        // An empty TMPDIR is not an absent one: later tests in the process would find no
        // temporary folder.
        if (tmp_was_set_)
            qputenv("TMPDIR", saved_tmp_);
        else
            qunsetenv("TMPDIR");
    }

    std::filesystem::path home() const { return home_.path().toStdString(); }
    std::filesystem::path desktop() const { return home() / "Desktop"; }
    std::filesystem::path temp_folder() const { return home() / "tmp"; }

    // A PNG of the given size, filled with one colour.
    std::filesystem::path picture(const std::string& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        const std::filesystem::path path = home() / std::filesystem::u8path(name);
        image.save(QString::fromStdString(path.u8string()), "PNG");
        return path;
    }

    // A result cache that knows `picture`'s text, as after an earlier conversion of it.
    void cache_knows(const std::filesystem::path& picture, const std::string& text) {
        const QByteArray md5 = QCryptographicHash::hash(
            QByteArray::fromStdString(file_bytes(picture)), QCryptographicHash::Md5);
        std::ofstream(home() / ".mirelo_ocr_cache.json")
            << nlohmann::json{{md5.toHex().toStdString(), text}}.dump();
    }

    // The snip child: a script that prints `output` and ends with `exit_code` (and records that
    // it ran).
    void fake_snip_child(const std::string& output, int exit_code = 0) {
        const std::filesystem::path script = home() / "fake_snip";
        std::ofstream(script) << "#!/bin/sh\ntouch '" << (home() / "child_ran").string()
                              << "'\nprintf '%s\\n' '" << output << "'\nexit " << exit_code << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        app_->snip_launch.program = script.string();
    }
    bool child_ran() const { return std::filesystem::exists(home() / "child_ran"); }

    // Upload accepted, conversion pending then done with `text`, export a document.
    void script_conversion(const std::string& text = "# Xin chào\n\nđoạn một",
                           const std::string& document = "PK\x03\x04 docx bytes") {
        using namespace flow_paths;
        service().reply("POST", UPLOAD,
                        ScriptedReply::json(R"({"status": "success", "session_id": "sid-1"})"));
        service().reply("POST", CONVERT,
                        ScriptedReply::json(R"({"status": "pending", "task_id": "t1"})"));
        service().reply_sequence(
            "GET", RESULT,
            {ScriptedReply::json(R"({"status": "pending"})"),
             ScriptedReply::json(nlohmann::json{{"status", "success"}, {"text", text}}.dump())});
        ScriptedReply docx;
        docx.body = document;
        docx.content_type = DOCX_TYPE;
        service().reply("POST", EXPORT, docx);
    }

    std::string status() const { return app_->status_lbl->text().toStdString(); }
    bool wait_for_status_prefix(const std::string& prefix) {
        return pump_until([&] { return status().rfind(prefix, 0) == 0; });
    }

private:
    QTemporaryDir home_;
    QByteArray saved_home_;
    QByteArray saved_tmp_;
    bool tmp_was_set_ = false;
};

}  // namespace snip::test
