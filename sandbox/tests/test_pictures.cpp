/*
 * Makes the pictures and PDF files that tests feed in, and compares the words that come out with
 * those put in. Pictures and text pages are drawn with Qt and need a running QGuiApplication for
 * their fonts. pdf_of_objects() instead writes a PDF's bytes itself, giving the caller full say
 * over the objects, and pdf_of_strokes() builds its page on it. Encoders and builders return
 * bytes, which write_file() can put on disk.
 */
#include "test_pictures.h"

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox::test {

QImage text_picture(const std::vector<TextBlock>& blocks, int width) {
    int height = 40;
    // Each block takes twice its pixel size, matching the steps of y below. One block of 30 gives
    // a height of 100: its baseline is at 20 + 45 = 65, y ends at 80, and 20 pixels stay free at
    // the bottom.
    for (const TextBlock& block : blocks)
        height += block.pixel_size * 2;
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    int y = 20;
    for (const TextBlock& block : blocks) {
        QFont font(block.family);
        font.setPixelSize(block.pixel_size);
        font.setBold(block.bold);
        painter.setFont(font);
        y += block.pixel_size * 3 / 2;
        // y is the baseline, not the top of the text. Lines are not wrapped, so text wider than
        // the picture is cut off.
        painter.drawText(30, y, QString::fromStdString(block.text));
        y += block.pixel_size / 2;
    }
    return picture;
}

std::string encoded(const QImage& picture, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format))
        throw std::runtime_error(std::string("cannot encode a picture as ") + format);
    return bytes.toStdString();
}

std::string pdf_with_pages(const std::vector<std::vector<std::string>>& pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The document is finished when the painter and then the writer are destroyed at the end
        // of this block. Reading bytes any earlier would give an incomplete PDF.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Makes one painter unit 1/300 inch, so the 120 between lines is 0.4 inch, or 28.8 points
        // for a 16-point font. Another resolution would need other distances.
        writer.setResolution(300);
        QPainter painter(&writer);
        QFont font("DejaVu Sans");
        font.setPointSize(16);
        painter.setFont(font);
        for (std::size_t page = 0; page < pages.size(); ++page) {
            // The writer begins with a page already open, so a new one is asked for from the
            // second on. An empty list still gives one blank page.
            if (page > 0)
                writer.newPage();
            int y = 300;
            for (const std::string& line : pages[page]) {
                painter.drawText(250, y, QString::fromStdString(line));
                y += 120;
            }
        }
    }
    return bytes.toStdString();
}

// Objects are numbered from 1 in the order given, and the trailer names object 1 as the root, so
// the catalog must come first.
std::string pdf_of_objects(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at its number. The header is 9 bytes
        // long, which puts object 1 at offset 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        // An entry must be exactly 20 bytes, as readers find entries by multiplying; the space
        // before the line feed is part of that. Object 1 becomes "0000000009 00000 n ".
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string pdf_of_strokes(int strokes) {
    std::uint32_t seed = 1;
    const auto next = [&](int range) {
        // Unsigned arithmetic wraps by definition, and the fixed seed starts the same sequence in
        // every call. From seed 1 the next is 1015568748; shifted right by 8 it is 3967065, and a
        // range of 595 gives 200.
        seed = seed * 1664525u + 1013904223u;
        return std::to_string((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    // Sets the line width once for the strokes that follow. Their ranges of 595 and 842 match the
    // page's MediaBox, so each stroke starts and ends on the page.
    std::string content = "1 w\n";
    for (int i = 0; i < strokes; ++i)
        content += next(595) + " " + next(842) + " m " + next(595) + " " + next(842) + " l S\n";
    return pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    });
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // Strips punctuation from the end alone: "(yes)," becomes "(yes" and "3.14." becomes
        // "3.14". These are ASCII characters, which never occur inside a UTF-8 letter, so accented
        // words stay whole. A word of nothing but punctuation disappears.
        while (!word.empty() && std::string(".,;:!?\"'()").find(word.back()) != std::string::npos)
            word.pop_back();
        if (!word.empty())
            words.push_back(word);
    }
    return words;
}

// Keeps the order and repeats of the expected words and ignores where they stand in the text. A
// word seen once satisfies each of its repeats: expecting "a a" and seeing "a" finds two.
std::vector<std::string> words_found(const std::string& expected, const std::string& text) {
    const std::vector<std::string> seen = words_of(text);
    std::vector<std::string> found;
    for (const std::string& word : words_of(expected))
        for (const std::string& candidate : seen)
            if (candidate == word) {
                found.push_back(word);
                // Without this, a word that occurs twice in the text would be counted twice for
                // one expected word.
                break;
            }
    return found;
}

}  // namespace sandbox::test
