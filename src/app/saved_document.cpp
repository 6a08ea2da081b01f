/*
 * Keeps the arriving document in a temporary file, then puts a whole copy where the user wants it.
 * Bytes come in through write, then finish; save_as rewinds that file and hands it to
 * save_new_file, which fills a .part file beside the target and moves it into place. Failures
 * travel up as text, empty meaning success. get_unique_path only proposes a name and reserves
 * nothing, so the save can still fail if the name is taken meanwhile.
 */
#include "app/saved_document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <vector>

#include "app/platform/place_new_file.h"

namespace snip::app {
namespace {

// A path that can't be examined counts as free: otherwise get_unique_path would count on without
// end in a folder it may not look into.
bool taken(const std::string& path) {
    std::error_code error;
    // symlink_status: a link that points nowhere still holds the name.
    const auto status = std::filesystem::symlink_status(std::filesystem::u8path(path), error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

// Failures name the file the user knows of, not the temporary one.
std::string why(const char* doing, const std::string& path, const QFileDevice& file) {
    return std::string(doing) + " " + path + ": " + file.errorString().toStdString();
}

// A new, empty file beside `target`, hidden, and named after it so that anyone who sees it
// while it is written knows what it is. QFile creates it with the mode of any new file.
std::string create_beside(const std::string& path, QFile& part) {
    const QFileInfo target(QString::fromStdString(path));
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The random number is padded to eight hex digits: report.docx with 0x1a2b gives
        // .report.docx.00001a2b.part.
        const QString name =
            QStringLiteral(".%1.%2.part")
                .arg(target.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        part.setFileName(target.dir().filePath(name));
        if (part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return {};
        // NewOnly refuses a name in use, so a file found here means a collision and another name
        // is tried; with nothing there, the open failed for another reason.
        if (!part.exists())
            return why("cannot create", path, part);
    }
    return why("cannot create", path, part);
}

std::string copy_into(QIODevice& source, QFile& part, const std::string& path) {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const qint64 got = source.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0)
            return "cannot read the document: " + source.errorString().toStdString();
        if (got == 0)
            break;
        if (part.write(buffer.data(), got) != got)
            return why("cannot write", path, part);
    }
    // QFile buffers writes, so a full disk may show only here or at the close, which returns
    // nothing: hence the look at error() after it.
    if (!part.flush())
        return why("cannot write", path, part);
    part.close();
    if (part.error() != QFileDevice::NoError)
        return why("cannot write", path, part);
    return {};
}

}  // namespace

std::string get_unique_path(const std::string& path) {
    if (!taken(path))
        return path;
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t component = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // /home/a/report.docx has component 8 and dot 14, so ".docx" is split off. A dot in a folder's
    // name (/v1.2/report) or a leading one (.profile) starts no extension, and the number goes at
    // the end: .profile(1).
    if (dot == std::string::npos || dot < component ||
        path.find_first_not_of('.', component) >= dot)
        dot = path.size();
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    for (unsigned long long n = 1;; ++n) {
        std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
        if (!taken(candidate))
            return candidate;
    }
}

std::string save_new_file(QIODevice& source, const std::string& path) {
    QFile part;
    std::string failure = create_beside(path, part);
    if (!failure.empty())
        return failure;
    failure = copy_into(source, part, path);
    if (failure.empty())
        failure = place_new_file(part.fileName().toStdString(), path);
    if (!failure.empty()) {
        // Not part.remove(): it gives up when closing fails, as it does on a full disk.
        part.close();
        QFile::remove(part.fileName());
    }
    return failure;
}

PendingDocument::PendingDocument()
    : file_(QDir(QDir::tempPath()).filePath(QStringLiteral("snip_export-XXXXXX.part"))) {}

// Does nothing once the file is open, so each write continues where the last one ended.
std::string PendingDocument::open() {
    if (file_.isOpen() || file_.open())
        return {};
    return failure("cannot create a temporary file in");
}

std::string PendingDocument::failure(const char* doing) const {
    return std::string(doing) + " " + QDir::tempPath().toStdString() + ": " +
           file_.errorString().toStdString();
}

std::string PendingDocument::write(std::string_view bytes) {
    std::string opened = open();
    if (!opened.empty())
        return opened;
    if (file_.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size()))
        return failure("cannot write the document to");
    return {};
}

// Opening here gives a document without bytes an empty file to copy. The file stays open for
// save_as.
std::string PendingDocument::finish() {
    std::string opened = open();
    if (!opened.empty())
        return opened;
    if (!file_.flush())
        return failure("cannot write the document to");
    return {};
}

// save_new_file reads from the current position, which the writes left at the end. Rewinding each
// time also lets a failed save be tried again with another path. Needs an earlier write or finish:
// seeking in an unopened file fails.
std::string PendingDocument::save_as(const std::string& path) {
    if (!file_.seek(0))
        return failure("cannot read the document back from");
    return save_new_file(file_, path);
}

}  // namespace snip::app
