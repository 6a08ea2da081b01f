#include "app/handed_over.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "local/pictures.h"

namespace snip::app {
namespace {

QString too_many_pixels(QSize size) {
    return QStringLiteral("Ảnh quá lớn: %1×%2 điểm ảnh (tối đa %3)")
        .arg(size.width())
        .arg(size.height())
        .arg(local::MAX_PICTURE_PIXELS);
}

bool fits(QSize size) {
    return static_cast<long long>(size.width()) * size.height() <= local::MAX_PICTURE_PIXELS;
}

// The local files of a text/uri-list, in order (RFC 2483: one URI a line, '#' comments).
std::vector<QString> local_files(const QByteArray& uri_list) {
    std::vector<QString> files;
    for (const QByteArray& line : uri_list.split('\n')) {
        const QByteArray uri = line.trimmed();
        if (uri.isEmpty() || uri.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(uri, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.push_back(url.toLocalFile());
    }
    return files;
}

// The picture formats on offer that can be decoded: PNG first, the formats that may have lost
// detail last (a browser offers its JPEG and a PNG of the same picture); vector drawings are
// no pixels of their own.
QStringList picture_formats(const QMimeData& data) {
    const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
    const auto rank = [](const QString& format) {
        if (format == QLatin1String("image/png"))
            return 0;
        if (format == QLatin1String("image/jpeg") || format == QLatin1String("image/webp"))
            return 2;
        return 1;
    };
    QStringList formats;
    for (const QString& format : data.formats())
        if (format.startsWith(QLatin1String("image/")) &&
            format != QLatin1String("image/svg+xml") && decodable.contains(format.toLatin1()))
            formats.append(format);
    std::stable_sort(formats.begin(), formats.end(),
                     [&](const QString& a, const QString& b) { return rank(a) < rank(b); });
    return formats;
}

HandedOver refused(QString reason) {
    HandedOver handed;
    handed.kind = HandedOver::Kind::Refused;
    handed.reason = std::move(reason);
    return handed;
}

HandedOver picture(QImage image) {
    HandedOver handed;
    handed.kind = HandedOver::Kind::Picture;
    handed.picture = std::move(image);
    return handed;
}

// The first of `formats` that decodes, sized from its header first.
HandedOver encoded_picture(const QMimeData& data, const QStringList& formats) {
    for (const QString& format : formats) {
        QByteArray bytes = data.data(format);
        if (bytes.size() > MAX_HANDED_PICTURE_BYTES)
            return refused(
                QStringLiteral("Ảnh quá lớn: hơn %1 MB").arg(MAX_HANDED_PICTURE_BYTES >> 20));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);  // the pixels as stored, as a screenshot tool copied them
        const QSize size = reader.size();
        if (!size.isValid())
            continue;  // not what it says it is, or no size before decoding: not read blind
        if (!fits(size))
            return refused(too_many_pixels(size));
        QImage image = reader.read();
        if (!image.isNull() && image.size() == size)
            return picture(std::move(image));
    }
    return {};
}

}  // namespace

bool is_upload_candidate(const QString& file_name) {
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") ||
           suffix == QLatin1String("jpeg") || suffix == QLatin1String("pdf");
}

HandedOver read_handed_over(const QMimeData& data, bool pictures_too) {
    if (data.hasFormat(QStringLiteral("text/uri-list"))) {
        const QByteArray uri_list = data.data(QStringLiteral("text/uri-list"));
        if (uri_list.size() > MAX_HANDED_URI_LIST_BYTES)
            return refused(QStringLiteral("Danh sách file quá dài"));
        const std::vector<QString> files = local_files(uri_list);
        if (!files.empty()) {
            for (const QString& file : files) {
                if (!is_upload_candidate(file))
                    continue;
                HandedOver handed;
                handed.kind = HandedOver::Kind::File;
                handed.path = file.toStdString();
                handed.file_count = static_cast<int>(files.size());
                return handed;
            }
            return refused(QStringLiteral("Không phải file ảnh hoặc PDF: ") +
                           QFileInfo(files.front()).fileName());
        }
    }
    if (!pictures_too)
        return {};
    const QStringList formats = picture_formats(data);
    if (!formats.isEmpty())
        return encoded_picture(data, formats);
    // Only where no encoded picture is on offer: a platform's own picture (a DIB on Windows, a
    // picture of this process) comes decoded, and its size can only be checked afterwards.
    if (data.hasImage()) {
        QImage image = qvariant_cast<QImage>(data.imageData());
        if (image.isNull())
            return {};
        if (!fits(image.size()))
            return refused(too_many_pixels(image.size()));
        return picture(std::move(image));
    }
    return {};
}

}  // namespace snip::app
