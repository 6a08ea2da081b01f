#include "local/plain_text.h"

#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace snip::local {
namespace {

// Items nested deeper than this are indented as this deep: a hostile text of a thousand nested
// lists would otherwise make every line a thousand indents long.
constexpr std::size_t MAX_INDENT_LEVELS = 8;
constexpr std::string_view INDENT = "  ";
constexpr std::string_view BULLET = "• ";

struct List {
    bool ordered = false;
    bool tight = true;
    unsigned next_number = 1;
    char delimiter = '.';
};

// md4c 0.4 looks at the character just past the end of its input in places (a link's closing
// parenthesis, a list mark on the last line) and, when that byte happens to be a ")", takes a link
// that runs past the end and hands over text from beyond it. It is given a copy of the text
// followed by this many NULs, which end every construct, and the text it hands back is cut at
// the end of the input.
constexpr std::size_t PADDING = 16;

class Writer {
public:
    Writer(const char* input, std::size_t size) : input_begin_(input), input_end_(input + size) {}

    std::string out;

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
            case MD_BLOCK_UL: {
                const auto* ul = static_cast<const MD_BLOCK_UL_DETAIL*>(detail);
                break_before(nested_in_tight_item() ? 1 : 2);
                lists_.push_back({false, ul->is_tight != 0, 1, '.'});
                break;
            }
            case MD_BLOCK_OL: {
                const auto* ol = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
                break_before(nested_in_tight_item() ? 1 : 2);
                lists_.push_back({true, ol->is_tight != 0, ol->start, ol->mark_delimiter});
                break;
            }
            case MD_BLOCK_LI:
                enter_item();
                break;
            case MD_BLOCK_TR:
                break_before(1);
                first_cell_ = true;
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                if (!first_cell_)
                    write_raw("\t");
                first_cell_ = false;
                break;
            case MD_BLOCK_P:
            case MD_BLOCK_H:
            case MD_BLOCK_CODE:
            case MD_BLOCK_HTML:
            case MD_BLOCK_TABLE:
            case MD_BLOCK_QUOTE:
            case MD_BLOCK_HR:
                // The first block of a list item follows its bullet on the same line.
                if (!marker_.empty())
                    break;
                break_before(2);
                break;
            default:
                break;
        }
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type) {
        switch (type) {
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                lists_.pop_back();
                break;
            case MD_BLOCK_LI:
                flush();  // an empty item still shows its bullet
                indents_.pop_back();
                break;
            case MD_BLOCK_CODE:
                // The block's last line ends in a newline that separates it from nothing.
                pending_lines_ = 0;
                break;
            default:
                break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size) {
        std::string_view text;
        if (data >= input_begin_ && data <= input_end_) {
            text = std::string_view(data, std::min<std::size_t>(size, input_end_ - data));
        } else if (size <= PADDING) {
            // md4c's own constants: a newline, the indent of a code line.
            text = std::string_view(data, size);
        }
        switch (type) {
            case MD_TEXT_BR:
            case MD_TEXT_SOFTBR:
                ++pending_lines_;
                break;
            case MD_TEXT_NULLCHAR:
                write_text("\xEF\xBF\xBD");
                break;
            case MD_TEXT_ENTITY:
                write_entity(text);
                break;
            default:
                write_text(text);
                break;
        }
        return 0;
    }

private:
    const char* input_begin_;
    const char* input_end_;
    std::vector<List> lists_;
    std::vector<std::size_t> indents_;  // the width of each open item's indent, in characters
    std::string marker_;                // the bullet or number not yet written
    int pending_lines_ = 0;             // newlines owed before the next character
    bool first_cell_ = true;

    bool nested_in_tight_item() const {
        return !indents_.empty() && !lists_.empty() && lists_.back().tight;
    }

    void break_before(int lines) { pending_lines_ = std::max(pending_lines_, lines); }

    void enter_item() {
        if (!marker_.empty())
            flush();  // "- - a": the outer item's bullet, then the inner one's on the next line
        List& list = lists_.back();
        break_before(list.tight ? 1 : 2);
        marker_.assign(INDENT.size() * std::min(indents_.size(), MAX_INDENT_LEVELS), ' ');
        if (list.ordered) {
            marker_ += std::to_string(list.next_number++);
            marker_ += list.delimiter;
            marker_ += ' ';
        } else {
            marker_ += BULLET;
        }
        // The bullet "•" is one character in three bytes.
        const std::size_t width = marker_.size() - (list.ordered ? 0 : 2);
        indents_.push_back(width);
    }

    // The newlines owed, then the indent of the line within the open items, then the bullet.
    void flush() {
        if (!out.empty() && pending_lines_ > 0) {
            out.append(static_cast<std::size_t>(pending_lines_), '\n');
            if (marker_.empty() && !indents_.empty())
                out.append(indents_.back(), ' ');
        }
        pending_lines_ = 0;
        out += marker_;
        marker_.clear();
    }

    void write_raw(std::string_view text) {
        flush();
        out.append(text);
    }

    // Text whose own newlines (a code block's) start indented lines like any other break.
    void write_text(std::string_view text) {
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            if (end != 0)
                write_raw(text.substr(0, end));
            if (end == std::string_view::npos)
                break;
            ++pending_lines_;
            text.remove_prefix(end + 1);
        }
    }

    void write_entity(std::string_view entity) {
        // md4c hands over "&name;", "&#123;" or "&#x1F;" as written.
        if (entity.size() < 3) {
            write_text(entity);
            return;
        }
        const std::string_view body = entity.substr(1, entity.size() - 2);
        if (!body.empty() && body[0] == '#') {
            std::uint32_t code = 0;
            const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            for (std::size_t i = hex ? 2 : 1; i < body.size() && code <= 0x10FFFF; ++i) {
                const char c = body[i];
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : 99;
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            write_code_point(code);
            return;
        }
        static constexpr std::pair<std::string_view, std::string_view> NAMED[] = {
            {"amp", "&"},  {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
            {"apos", "'"}, {"nbsp", "\xC2\xA0"}, {"copy", "\xC2\xA9"}, {"hellip", "\xE2\x80\xA6"},
        };
        for (const auto& [name, replacement] : NAMED)
            if (body == name) {
                write_text(replacement);
                return;
            }
        write_text(entity);  // a name outside the common few stays as written
    }

    void write_code_point(std::uint32_t code) {
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        char bytes[4];
        std::size_t n = 0;
        if (code < 0x80) {
            bytes[n++] = static_cast<char>(code);
        } else if (code < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
            bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        write_text(std::string_view(bytes, n));
    }
};

}  // namespace

std::string plain_text_from_markdown(std::string_view markdown) {
    // md4c counts sizes in `unsigned`; a text beyond that is no conversion's.
    const auto size = static_cast<MD_SIZE>(std::min<std::size_t>(markdown.size(), 0xFFFFFFFFu));
    std::string padded;
    padded.reserve(size + PADDING);
    padded.append(markdown.data(), size);
    padded.append(PADDING, '\0');
    Writer writer(padded.data(), size);
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Tables and strikethrough as GitHub writes them; HTML is not interpreted, so a "<b>" that the
    // picture showed stays in the text.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
        return static_cast<Writer*>(self)->enter_block(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        return static_cast<Writer*>(self)->leave_block(type);
    };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* self) {
        return static_cast<Writer*>(self)->text(type, data, size);
    };
    if (md_parse(padded.data(), size, &parser, &writer) != 0)
        return std::string(markdown);
    return std::move(writer.out);
}

}  // namespace snip::local
