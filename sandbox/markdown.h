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

// `text` with a backslash before each character that Markdown would otherwise read as markup
// (emphasis, a link, code, a tag, a character reference), and before no other: what the user
// copies is the picture's text wherever that is plain. `line_start` also escapes what would
// open a block at the start of a line (a heading, a quote, a list item, a rule, a fence).
std::string escape_markdown(const std::string& text, bool line_start);

}  // namespace sandbox
