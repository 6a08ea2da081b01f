#include "markdown.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace sandbox {
namespace {

// A paragraph of at most this many lines and characters may be a heading.
constexpr std::size_t HEADING_MAX_LINES = 2;
constexpr std::size_t HEADING_MAX_CHARS = 80;
// Lines this much taller than the page's usual line make a heading: "#" from the first, "##" from
// the second. A line's measured height moves with its content (tone marks stacked over capitals
// stand higher, descenders hang lower) by up to about 1.4 between ordinary Vietnamese and English
// lines, so both bounds stay above that.
constexpr float TITLE_RATIO = 1.8f;
constexpr float HEADING_RATIO = 1.5f;
constexpr std::size_t CAPITALS_MIN_LETTERS = 4;

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::vector<char32_t> code_points(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        char32_t point = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0f : extra == 1 ? c & 0x1f : c;
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            point = (point << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
        points.push_back(point);
    }
    return points;
}

// Enough of Unicode's letter cases for Vietnamese and the Latin scripts OCR reads here: in the
// Latin Extended blocks the small letter mostly follows its capital.
bool is_lower(char32_t c) {
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 0xdf && c <= 0xff)
        return c != 0xf7;
    if (c >= 0x100 && c <= 0x17f)
        return c % 2 == 1;
    if (c == 0x1a1 || c == 0x1b0)  // ơ, ư
        return true;
    if (c >= 0x1e00 && c <= 0x1eff)
        return c % 2 == 1;
    return false;
}

// Latin letters, and from Greek up to Unicode's punctuation block (Vietnamese's letters in
// U+1E00..U+1EFF among them) any character.
bool is_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7) || (c >= 0x370 && c < 0x2000);
}

bool in_capitals(const std::string& text) {
    std::size_t letters = 0;
    for (char32_t c : code_points(text)) {
        if (is_lower(c))
            return false;
        letters += is_letter(c);
    }
    return letters >= CAPITALS_MIN_LETTERS;
}

struct ListItem {
    std::string marker;  // "-" or "N."
    std::string rest;
};

std::optional<ListItem> list_item(const std::string& line) {
    for (const char* bullet : {"•", "●", "▪", "◦", "‣", "·", "–", "-", "*", "+"}) {
        const std::size_t size = std::char_traits<char>::length(bullet);
        if (line.compare(0, size, bullet) == 0 && line.size() > size + 1 && line[size] == ' ')
            return ListItem{"-", trim(line.substr(size))};
    }
    std::size_t digits = 0;
    while (digits < line.size() && digits < 4 &&
           std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
    if (digits >= 1 && digits <= 3 && line.size() > digits + 2 &&
        (line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ')
        return ListItem{line.substr(0, digits) + ".", trim(line.substr(digits + 1))};
    return std::nullopt;
}

float median_height(const std::vector<Paragraph>& paragraphs) {
    std::vector<float> heights;
    for (const Paragraph& paragraph : paragraphs)
        for (const TextLine& line : paragraph)
            if (line.height > 0)
                heights.push_back(line.height);
    if (heights.empty())
        return 0;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

// "#" or "##" when the paragraph reads as a heading, else nothing.
std::string heading_marker(const std::vector<TextLine>& lines, float page_height) {
    if (lines.empty() || lines.size() > HEADING_MAX_LINES)
        return {};
    std::string joined;
    float height = 0;
    for (const TextLine& line : lines) {
        if (list_item(line.text))
            return {};
        joined += (joined.empty() ? "" : " ") + line.text;
        height += line.height;
    }
    height /= static_cast<float>(lines.size());
    if (code_points(joined).size() > HEADING_MAX_CHARS || joined.size() < 2)
        return {};
    const char last = joined.back();
    if (last == '.' || last == ',' || last == ';')
        return {};
    if (page_height > 0 && height >= TITLE_RATIO * page_height)
        return "#";
    if (page_height > 0 && height >= HEADING_RATIO * page_height)
        return "##";
    if (lines.size() == 1 && in_capitals(joined))
        return "##";
    return {};
}

// OCR may put a title and the text under it into one paragraph; a jump in height parts them.
std::vector<std::vector<TextLine>> split_at_height_jumps(const std::vector<TextLine>& lines) {
    std::vector<std::vector<TextLine>> runs;
    for (const TextLine& line : lines) {
        const float previous = runs.empty() ? 0 : runs.back().back().height;
        const float low = std::min(previous, line.height);
        const float high = std::max(previous, line.height);
        if (runs.empty() || (low > 0 && high >= HEADING_RATIO * low))
            runs.emplace_back();
        runs.back().push_back(line);
    }
    return runs;
}

// A paragraph's lines as Markdown blocks: runs of plain lines become one paragraph (its line
// breaks kept), list items a list whose wrapped lines stay in their item.
std::vector<std::string> body_blocks(const std::vector<TextLine>& lines) {
    std::vector<std::string> blocks;
    std::string block;
    bool in_list = false;
    for (const TextLine& line : lines) {
        if (const auto item = list_item(line.text)) {
            if (!in_list && !block.empty()) {
                blocks.push_back(block);
                block.clear();
            }
            in_list = true;
            block += (block.empty() ? "" : "\n") + item->marker + " " +
                     escape_markdown(item->rest, true);
        } else if (in_list) {
            block += "\n  " + escape_markdown(line.text, true);
        } else {
            block += (block.empty() ? "" : "\n") + escape_markdown(line.text, true);
        }
    }
    if (!block.empty())
        blocks.push_back(std::move(block));
    return blocks;
}

}  // namespace

bool has_letter_or_digit(const std::string& text) {
    for (char32_t c : code_points(text))
        if (is_letter(c) || (c >= '0' && c <= '9'))
            return true;
    return false;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// A letter or digit of any script: non-ASCII bytes count as word characters, as they do for
// pandoc's rule that an underscore inside a word is no emphasis.
bool is_word_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}

// A line made only of rule and underline characters and blanks ("---", "===", "* * *", "|--|"):
// a thematic break, a setext heading's underline or a table's separator row.
bool is_rule_line(const std::string& text) {
    bool mark = false;
    for (char c : text) {
        if (c == '-' || c == '=' || c == '*' || c == '_' || c == '+' || c == '|' || c == ':')
            mark = mark || c != ':';
        else if (!is_space(c))
            return false;
    }
    return mark;
}

// What would open a block at the start of a line, and how many bytes of it the backslash goes
// before: 0 when nothing would.
std::size_t block_opener(const std::string& text) {
    if (text.empty())
        return 0;
    const char first = text[0];
    const auto ends_marker = [&](std::size_t at) { return at == text.size() || is_space(text[at]); };
    if (is_rule_line(text) || first == '>')
        return 1;
    if ((first == '-' || first == '+' || first == '*') && ends_marker(1))
        return 1;  // a list item
    if (first == '#') {
        std::size_t hashes = 0;
        while (hashes < text.size() && text[hashes] == '#')
            ++hashes;
        return hashes <= 6 && ends_marker(hashes) ? 1 : 0;  // a heading
    }
    if (text.compare(0, 3, "~~~") == 0)
        return 1;  // a code fence (a backtick fence has its backticks escaped anyway)
    // "12. " or "12) " would start a numbered list: the backslash goes before the mark.
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    if (digits > 0 && digits < 10 && digits < text.size() &&
        (text[digits] == '.' || text[digits] == ')') && ends_marker(digits + 1))
        return digits + 1;
    return 0;
}

// Whether the bracket at `open` would start a link, an image or a span: the first "]" after it
// is followed by "(", "[" or "{", or, at the start of a line, by ":" (a link definition).
bool opens_link(const std::string& text, std::size_t open, bool line_start) {
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string::npos || close + 1 == text.size())
        return false;
    const char next = text[close + 1];
    return next == '(' || next == '[' || next == '{' || (line_start && open == 0 && next == ':');
}

// Whether the "<" at `at` would start an HTML tag or an autolink: a tag's name, "/", "!" or "?"
// follows it, or a run without blanks up to ">" that holds ":" or "@".
bool opens_tag(const std::string& text, std::size_t at) {
    if (at + 1 == text.size())
        return false;
    const char next = text[at + 1];
    if (std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' ||
        next == '?')
        return true;
    const std::size_t close = text.find('>', at + 1);
    if (close == std::string::npos)
        return false;
    const std::string inside = text.substr(at + 1, close - at - 1);
    return inside.find_first_of(" \t") == std::string::npos &&
           inside.find_first_of(":@") != std::string::npos;
}

// Whether the "&" at `at` would start a character reference such as "&amp;" or "&#39;".
bool opens_entity(const std::string& text, std::size_t at) {
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '#')
        ++i;
    const std::size_t start = i;
    while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])))
        ++i;
    return i > start && i < text.size() && text[i] == ';';
}

// Whether the "*" or "_" at `at` could open or close emphasis. One with a blank (or the text's
// end) on both sides can't; nor can an underscore inside a word.
bool may_emphasise(const std::string& text, std::size_t at) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const char after = at + 1 == text.size() ? ' ' : text[at + 1];
    if (is_space(before) && is_space(after))
        return false;
    if (text[at] == '_' && is_word_byte(before) && is_word_byte(after))
        return false;
    return true;
}

}  // namespace

std::string escape_markdown(const std::string& text, bool line_start) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t from = 0;
    if (line_start) {
        if (const std::size_t opener = block_opener(text)) {
            out.append(text, 0, opener - 1);
            out += '\\';
            out += text[opener - 1];
            from = opener;
        }
    }
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        bool escape = false;
        switch (c) {
            case '`':
                escape = true;
                break;
            case '\\':
                // Before a letter or digit a backslash is itself; before punctuation, a blank or
                // the line's end it would escape or break the line.
                escape = i + 1 == text.size() || !is_word_byte(text[i + 1]);
                break;
            case '*':
            case '_':
                escape = may_emphasise(text, i);
                break;
            case '[':
                escape = opens_link(text, i, line_start);
                break;
            case '<':
                escape = opens_tag(text, i);
                break;
            case '&':
                escape = opens_entity(text, i);
                break;
            default:
                break;
        }
        if (escape)
            out += '\\';
        out += c;
    }
    return out;
}

std::string page_markdown(const std::vector<Paragraph>& paragraphs) {
    const float page_height = median_height(paragraphs);
    std::vector<std::string> blocks;
    for (const Paragraph& paragraph : paragraphs) {
        std::vector<TextLine> lines;
        for (const TextLine& line : paragraph)
            if (std::string text = trim(line.text); !text.empty())
                lines.push_back({std::move(text), line.height});
        for (const std::vector<TextLine>& run : split_at_height_jumps(lines)) {
            if (const std::string marker = heading_marker(run, page_height); !marker.empty()) {
                std::string heading;
                for (const TextLine& line : run)
                    heading += (heading.empty() ? "" : " ") + escape_markdown(line.text, false);
                // A heading ending in "#" would lose it as a closing sequence.
                if (heading.back() == '#')
                    heading.insert(heading.size() - 1, "\\");
                blocks.push_back(marker + " " + heading);
                continue;
            }
            for (std::string& block : body_blocks(run))
                blocks.push_back(std::move(block));
        }
    }
    std::string markdown;
    for (const std::string& block : blocks)
        markdown += (markdown.empty() ? "" : "\n\n") + block;
    return markdown;
}

}  // namespace sandbox
