// Peak memory of the client while it saves a 250 MB Word export from the in-process test
// service, the way the export worker does: the document streams to a temporary file, then is
// copied beside its destination and moved into place. With --in-memory, the same export
// collected in memory first, for comparison. Prints resident memory before and at the peak.
// Run by hand: bench/run_export_memory.sh.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "proc_status.h"

#include "app/saved_document.h"
#include "service/session.h"
#include "service/word_export.h"
#include "support/test_service.h"

namespace {

constexpr size_t MIB = size_t{1} << 20;
constexpr size_t DOCUMENT_MIB = 250;

std::string save_streamed(const std::string& path) {
    snip::app::PendingDocument document;
    const auto reply = snip::service::request_word_export(
        "s", [&document](std::string_view bytes) { return document.write(bytes); });
    if (!reply.ok)
        return "export failed: " + reply.error;
    if (std::string failure = document.finish(); !failure.empty())
        return failure;
    return document.save_as(path);
}

std::string save_in_memory(const std::string& path) {
    const auto reply = snip::service::request_word_export("s");
    if (!reply.ok)
        return "export failed: " + reply.error;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(reply.body.data(), static_cast<qint64>(reply.body.size())) !=
            static_cast<qint64>(reply.body.size()))
        return "cannot write " + path;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const bool in_memory = argc > 1 && std::strcmp(argv[1], "--in-memory") == 0;
    QTemporaryDir folder;
    qputenv("TMPDIR", folder.path().toUtf8());
    const std::string destination = QDir(folder.path()).filePath("mirelo.docx").toStdString();

    snip::test::TestService service;
    snip::test::ScriptedReply docx;
    docx.body = "PK\x03\x04";
    for (int i = 0; docx.body.size() < MIB; ++i)
        docx.body += static_cast<char>(i * 131);
    docx.body.resize(MIB);
    docx.repeat = DOCUMENT_MIB;
    docx.content_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    service.reply("POST", "/dokrav2/export/", docx);
    snip::service::SessionOptions options;
    options.extra_ca_file = service.ca_file();
    snip::service::create_session(service.base_url(), options);

    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const std::string failure =
        in_memory ? save_in_memory(destination) : save_streamed(destination);
    const auto took = std::chrono::steady_clock::now() - start;
    std::error_code error;
    const auto saved = std::filesystem::file_size(destination, error);
    std::printf("%s: %zu MiB export, saved %llu bytes%s%s in %.1f s\n",
                in_memory ? "in memory" : "streamed", DOCUMENT_MIB,
                static_cast<unsigned long long>(error ? 0 : saved), failure.empty() ? "" : ", ",
                failure.c_str(), std::chrono::duration<double>(took).count());
    std::printf("resident before: %ld KiB, peak: %ld KiB\n", before, status_kib("VmHWM"));
    snip::service::destroy_session();
    return failure.empty() && saved == DOCUMENT_MIB * MIB ? 0 : 1;
}
