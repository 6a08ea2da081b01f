// Saving the Word export beside whatever the user already has: a free name, and a file that is
// created whole or not at all, never over an existing one. The document never sits in memory:
// it goes to a private temporary file while it arrives, and is copied to its place once the user
// has chosen one.
#pragma once

#include <QIODevice>
#include <QTemporaryFile>
#include <string>
#include <string_view>

namespace snip::app {

// `path` when nothing (file, folder or dangling link) is there; otherwise the first free of
// stem(1).ext, stem(2).ext, ... The extension is the last component's final dot and what
// follows, when a character other than a dot comes before it.
std::string get_unique_path(const std::string& path);

// Writes what is left to read of `source` to a new file at `path`: first whole into a hidden
// temporary file beside it, then moved to that name in one step. Fails when anything is at
// `path` by then, so an existing file is never replaced; on every failure nothing is left at
// `path` or beside it. Empty on success, else why not.
std::string save_new_file(QIODevice& source, const std::string& path);

// The document while it arrives and until the user has said where it goes: a file in the
// system's temporary folder that only this user may read, made on the first write (or by
// `finish`) and removed with this object.
class PendingDocument {
public:
    PendingDocument();
    PendingDocument(const PendingDocument&) = delete;
    PendingDocument& operator=(const PendingDocument&) = delete;

    // Empty, or why the bytes could not be written.
    std::string write(std::string_view bytes);
    // After the last write: empty, or why the document is not whole on disk.
    std::string finish();
    // The whole document, by save_new_file.
    std::string save_as(const std::string& path);

private:
    std::string open();
    std::string failure(const char* doing) const;
    QTemporaryFile file_;
};

}  // namespace snip::app
