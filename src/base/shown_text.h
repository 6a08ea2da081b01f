// Texts from outside the program (the service's messages, failure descriptions) as the window
// shows them: cut to a length a box or a label lays out at once, on a character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace snip {

inline constexpr std::size_t SHOWN_TEXT_MAX_CHARS = 300;

// `text` (UTF-8) unchanged when it holds at most `max_chars` characters; otherwise its first
// `max_chars - 1` characters and "…". Invalid bytes count as one character each, so a text that
// is not UTF-8 is bounded too; the reader's decoder replaces them.
inline std::string shown_text(std::string_view text, std::size_t max_chars = SHOWN_TEXT_MAX_CHARS) {
    const auto is_continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    const auto sequence_length = [](unsigned char b) -> std::size_t {
        if ((b & 0xE0) == 0xC0)
            return 2;
        if ((b & 0xF0) == 0xE0)
            return 3;
        if ((b & 0xF8) == 0xF0)
            return 4;
        return 1;  // ASCII, or a byte that starts no sequence
    };
    // Byte offset of the end of the first `chars` characters, or npos when the text is shorter.
    const auto end_of = [&](std::size_t chars) {
        std::size_t at = 0;
        for (std::size_t n = 0; n < chars; ++n) {
            if (at >= text.size())
                return std::string_view::npos;
            std::size_t end = at + 1;
            const std::size_t limit = at + sequence_length(static_cast<unsigned char>(text[at]));
            while (end < limit && end < text.size() && is_continuation(text[end]))
                ++end;
            at = end;
        }
        return at;
    };

    if (max_chars == 0)
        return {};
    const std::size_t whole = end_of(max_chars);
    if (whole == std::string_view::npos || whole == text.size())
        return std::string(text);
    std::string cut(text.substr(0, end_of(max_chars - 1)));
    cut += "…";
    return cut;
}

}  // namespace snip
