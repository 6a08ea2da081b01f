// The files an upload may hold (PNG and JPEG pictures, PDF documents): what a file is, judged by
// its bytes and never by its name or declared type, how many pages it counts for, and its pages
// as 8-bit grey images for OCR. Pictures are decoded with Leptonica, PDF pages rendered with
// Poppler. Failure descriptions are meant for the client's user (Vietnamese).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace sandbox {

inline constexpr int MAX_PDF_PAGES = 50;
inline constexpr int MAX_PICTURE_SIDE = 20000;
inline constexpr long long MAX_PICTURE_PIXELS = 60'000'000;

enum class FileKind { Png, Jpeg, Pdf };

struct FileInfo {
    FileKind kind = FileKind::Png;
    int pages = 1;
};

const char* extension_of(FileKind kind);

// A file of an upload as the sandbox stored it.
struct StoredFile {
    std::string path;
    FileKind kind = FileKind::Png;
    int pages = 1;
};  // "png", "jpg", "pdf"

// Checks that the bytes are a picture or PDF the sandbox can convert, within its bounds.
Result<FileInfo> inspect_file(const std::string& bytes);

struct PageImage {
    int width = 0;
    int height = 0;
    int dpi = 0;
    std::vector<unsigned char> grey;  // rows of `width` bytes, top to bottom
};

// What the pages of one conversion may take: its deadline, and the service's stop.
struct PageLimits {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>& stop;
    bool reached() const { return stop || std::chrono::steady_clock::now() >= deadline; }
};

// Hands each page of the stored file to `page`, one at a time, in order; `page` returns false to
// stop early. Fails when the file can't be decoded. A PDF page is rendered by this program
// started again (see render_pdf_page_if_asked), killed when the limits run out: Poppler can't be
// interrupted, and a small page of thousands of strokes renders for minutes.
Status for_each_page(const std::string& path,
                     FileKind kind,
                     const std::function<bool(const PageImage&)>& page,
                     const PageLimits& limits);

// First thing in the main of a program that calls for_each_page: when the arguments ask for a PDF
// page, renders it and returns the exit status for main to return; otherwise returns -1.
int render_pdf_page_if_asked(int argc, char** argv);

}  // namespace sandbox
