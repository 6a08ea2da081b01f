// What the user hands over outside the dialogs, from the clipboard or a drop: a picture, or
// files of the file manager. Read from untrusted mime data with bounds on what is fetched and
// decoded, and given back as plain values.
#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <string>

class QMimeData;

namespace snip::app {

// The most bytes of one picture format, or of a list of files, taken from mime data: far above
// any screenshot or copied image, far below what would strain the memory.
inline constexpr int MAX_HANDED_PICTURE_BYTES = 256 << 20;
inline constexpr int MAX_HANDED_URI_LIST_BYTES = 1 << 20;

// The suffixes the file flow's dialog offers: what a dropped or copied file must end in.
bool is_upload_candidate(const QString& file_name);

struct HandedOver {
    enum class Kind {
        Nothing,  // no picture and no local file
        Picture,  // `picture`, its pixels as they were offered
        File,     // `path`, the first image or PDF among `file_count` local files
        Refused,  // `reason` says why, for the status line
    };
    Kind kind = Kind::Nothing;
    QImage picture;
    std::string path;  // UTF-8
    int file_count = 0;
    QString reason;
};

// Local files come first (a file manager's copy may carry a picture as well), then a picture in
// a lossless format before the others, then the platform's own image (a DIB on Windows). A
// picture is sized from its header before it is decoded, and refused above
// local::MAX_PICTURE_PIXELS, the bound of the pictures an upload prepares.
HandedOver read_handed_over(const QMimeData& data, bool pictures_too = true);

}  // namespace snip::app
