/*
 * Turns a path into a libvips image in stages: the leading bytes pick the loader, the loader reads
 * the header, and the header's dimensions are checked before the handle goes to the caller. A
 * stage that fails returns a Failure and the later ones don't run. Loader errors are taken from
 * libvips' shared error buffer right after the failing call.
 */
#include "local/picture_file.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstring>

namespace snip::local {
namespace {

enum class Kind { Png, Jpeg, Other };

Result<Kind> sniff(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return Failure{file.errorString().toStdString() + ": " + path};
    std::array<char, 8> head{};
    const qint64 got = file.read(head.data(), head.size());
    static const char png[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    // A file under eight bytes fails on the count, before its zero padding is compared.
    if (got == 8 && std::memcmp(head.data(), png, 8) == 0)
        return Kind::Png;
    if (got >= 3 && head[0] == '\xff' && head[1] == '\xd8' && head[2] == '\xff')
        return Kind::Jpeg;
    return Kind::Other;
}

}  // namespace

std::string vips_failure(const std::string& fallback) {
    char* text = vips_error_buffer_copy();
    std::string message = text ? text : "";
    // The copy is ours to free, and g_free accepts null.
    g_free(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    // Keeps the message on one line: "a\nb\n" lost its last break above and becomes "a;b".
    for (char& c : message)
        if (c == '\n')
            c = ';';
    return message.empty() ? fallback : message;
}

std::string base_name(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

Result<VipsHandle> open_picture(const std::string& path) {
    Result<Kind> kind = sniff(path);
    if (!kind.ok())
        return Failure{kind.error()};

    // The named loaders only: the generic one would also open PDF, SVG and a dozen more.
    VipsImage* image = nullptr;
    int failed = -1;
    switch (kind.value()) {
        case Kind::Png:
            // Sequential access allows a single pass over the rows; fail_on turns damaged data
            // into an error while decoding.
            failed = vips_pngload(path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_ERROR, nullptr);
            break;
        case Kind::Jpeg:
            failed = vips_jpegload(path.c_str(), &image, "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
            break;
        case Kind::Other:
            return Failure{"not a PNG or JPEG picture: " + path};
    }
    if (failed)
        return Failure{vips_failure("cannot read picture: " + path)};
    // Owned from here, so the refusal below also releases the image.
    VipsHandle handle(image);

    // Widened before multiplying: 70000 x 70000 is 4900000000, more than a 32-bit int holds.
    const long long pixels =
        static_cast<long long>(image->Xsize) * static_cast<long long>(image->Ysize);
    if (pixels > MAX_PICTURE_PIXELS) {
        return Failure{"picture too large: " + std::to_string(image->Xsize) + "x" +
                       std::to_string(image->Ysize) + " pixels exceed " +
                       std::to_string(MAX_PICTURE_PIXELS) + ": " + path};
    }
    return handle;
}

}  // namespace snip::local
