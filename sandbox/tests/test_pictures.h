// Pictures and PDF documents with known text, drawn by Qt with Debian's DejaVu fonts, and a
// measure of how much of a text OCR gave back.
#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace sandbox::test {

struct TextBlock {
    std::string text;
    int pixel_size = 24;
    bool bold = false;
    const char* family = "DejaVu Sans";
};

// Black text on white, one block under another.
QImage text_picture(const std::vector<TextBlock>& blocks, int width = 1200);

// The picture encoded as "PNG" or "JPG".
std::string encoded(const QImage& picture, const char* format);

// A4 pages, each with its lines of 16-point text.
std::string pdf_with_pages(const std::vector<std::vector<std::string>>& pages);

// A PDF file of these objects (numbered from 1, the first the catalogue), with its table of
// their places.
std::string pdf_of_objects(const std::vector<std::string>& objects);

// One A4 page of `strokes` thin lines at random: a few hundred kB that Poppler renders for
// seconds (20,000 strokes: some 10 s at 300 dpi).
std::string pdf_of_strokes(int strokes);

void write_file(const std::string& path, const std::string& bytes);

// The words of `expected` (split at spaces, punctuation dropped) that occur in `text`, exactly.
std::vector<std::string> words_found(const std::string& expected, const std::string& text);
std::vector<std::string> words_of(const std::string& text);

}  // namespace sandbox::test
