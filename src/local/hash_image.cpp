/*
 * Gives the MD5 of a file's bytes as 32 lower-case hex digits; any failure, exceptions included,
 * is logged and becomes std::nullopt.
 */
#include <QCryptographicHash>
#include <QFile>

#include "base/debug_log.h"
#include "local/pictures.h"

namespace snip::local {

std::optional<std::string> hash_image(const std::string& path) {
    try {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            debug("Hash error:", file.errorString().toStdString() + ": " + path);
            return std::nullopt;
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        // The file's own error state is checked too, so that a read that broke off can't pass for
        // the digest of the whole file.
        if (!md5.addData(&file) || file.error() != QFileDevice::NoError) {
            debug("Hash error:", file.errorString().toStdString() + ": " + path);
            return std::nullopt;
        }
        return md5.result().toHex().toStdString();
    } catch (const std::exception& e) {
        debug("Hash error:", e.what());
    } catch (...) {
        debug("Hash error:", "unknown failure");
    }
    return std::nullopt;
}

}  // namespace snip::local
