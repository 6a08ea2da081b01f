// Reads a .docx document as a word processor would begin to: unzips it and walks
// word/document.xml with an XML reader, giving each paragraph's style, text and runs.
#pragma once

#include <string>
#include <vector>

namespace sandbox::test {

struct DocxParagraph {
    std::string style;  // w:pStyle, e.g. "Heading1"; empty for the default
    std::string text;   // all its w:t texts
    bool list_item = false;
    std::vector<std::string> italic_runs;
};

struct DocxDocument {
    bool ok = false;
    std::string error;
    std::vector<DocxParagraph> paragraphs;
    int hyperlinks = 0;

    std::string all_text() const;
};

DocxDocument read_docx(const std::string& bytes);

}  // namespace sandbox::test
