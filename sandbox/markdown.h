// Recognised text laid out as Markdown: paragraphs, lines that look like headings as "#", list
// items as "-" or "1.", and every other character that Markdown would read as markup escaped,
// so the document says only what the picture said.
#pragma once

#include <string>
#include <vector>

namespace sandbox {

struct TextLine {
    std::string text;     // UTF-8
    float height = 0.0f;  // of the line's letters, in pixels; 0 when unknown
};
using Paragraph = std::vector<TextLine>;

// One page's paragraphs, in reading order.
std::string page_markdown(const std::vector<Paragraph>& paragraphs);

// Whether the text has a letter or a digit; a line of quotes, dashes or arrows has none.
bool has_letter_or_digit(const std::string& text);

// `text` with Markdown's markup characters escaped; `line_start` also escapes what would open a
// block (a heading, a quote, a list item, a rule) at the start of a line.
std::string escape_markdown(const std::string& text, bool line_start);

}  // namespace sandbox
