// The recognised text without its Markdown: what a chat box or a form field should receive when
// the user pastes it. Emphasis markers and escapes go, headings keep their text, list items keep a
// bullet or their number, table rows become cells separated by tabs, paragraphs are separated by
// a blank line and line breaks stay where they were.
#pragma once

#include <string>
#include <string_view>

namespace snip::local {

// The plain text of `markdown` (UTF-8, GitHub's dialect with tables and strikethrough). Raw HTML
// is kept as the characters it is written with. Linear in the size of the input.
std::string plain_text_from_markdown(std::string_view markdown);

}  // namespace snip::local
