/*
 * Reads cookies and form bodies out of requests, and writes JSON replies and log lines. Form text
 * is split first and decoded after, so encoded separators stay part of a value. A log line is made
 * in a fixed order: long identifiers are masked, unprintable bytes are spelled out, and the result
 * is cut to its bound. The functions share no changing state; what they keep between calls is
 * constant.
 */
#include "wire.h"

#include <cstdio>
#include <regex>

namespace sandbox {
namespace {

// Returns -1 for anything but a hex digit, so callers must check the sign before using the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes form encoding, where '+' means a space. A broken escape gives nothing at all instead of
// a partly decoded text.
std::optional<std::string> url_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must be there: "%4" is refused, while "%41" passes and becomes 4 * 16 +
            // 1 = 65, the letter A.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step skips the '%'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // Texts that aren't valid UTF-8 (a client's file name, say) are replaced, never thrown on.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, {{"status", "error"}, {"message", message}});
}

// The first match wins. An absent cookie and one with an empty value both give an empty string.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    const std::size_t headers = req.get_header_value_count("Cookie");
    for (std::size_t h = 0; h < headers; ++h) {
        const std::string header = req.get_header_value("Cookie", h);
        std::size_t start = 0;
        while (start < header.size()) {
            std::size_t end = header.find(';', start);
            if (end == std::string::npos)
                end = header.size();
            std::string pair = header.substr(start, end - start);
            pair.erase(0, pair.find_first_not_of(' '));
            // Splits at the first '=', so a value may contain more of them: "a=b=c" gives "b=c".
            const std::size_t eq = pair.find('=');
            // The whole name has to match: asking for "id" doesn't find "sid=1".
            if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size())
                return pair.substr(eq + 1);
            start = end + 1;
        }
    }
    return {};
}

std::optional<std::multimap<std::string, std::string>> form_fields(const std::string& body) {
    std::multimap<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        // Moved on before the empty pair is skipped; otherwise "a=1&&b=2" would loop forever.
        start = end + 1;
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        // Without an '=' the whole pair is the name and its value is empty. Decoding each part
        // after the split turns "a=1%262" into the value "1&2".
        const auto name = url_decode(pair.substr(0, eq));
        const auto value =
            url_decode(eq == std::string::npos ? std::string() : pair.substr(eq + 1));
        // One broken escape refuses the whole body, not just its field.
        if (!name || !value)
            return std::nullopt;
        fields.emplace(*name, *value);
    }
    return fields;
}

namespace {

// The printable text cut to at most `limit` bytes, at a character's start, with "…" when cut.
std::string printable_within(std::string_view text, std::size_t limit) {
    // Spelled out before measuring, since one control byte grows to four characters. The "…" comes
    // on top of the limit, three bytes more.
    std::string out = printable(text);
    if (out.size() <= limit)
        return out;
    std::size_t cut = limit;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
    // before a whole one.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        --cut;
    return out.substr(0, cut) + "…";
}

}  // namespace

std::string log_line(const httplib::Request& req, const httplib::Response& res) {
    static const std::regex identifier("[0-9a-fA-F]{16,}");
    // Masking comes before the cut, which could otherwise leave a piece of an identifier too short
    // to match. A ten-digit number is shorter than 16 and stays readable.
    const std::string path = std::regex_replace(req.path, identifier, "…");
    return printable_within(req.method, MAX_LOGGED_METHOD) + " " +
           printable_within(path, MAX_LOGGED_PATH) + " " + std::to_string(res.status);
}

std::string printable(std::string_view text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // char may be signed, and the comparisons and shifts below need values from 0 to 255.
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte_at(i);
        // The length of a well-formed UTF-8 sequence starting here, and its code point.
        std::size_t length = 0;
        char32_t point = 0;
        if (c < 0x80) {
            length = 1;
            point = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // Keeps the payload bits of the first byte; each following byte adds six. C3 A9 gives
            // 3, then 3 * 64 + 41 = 233, which is U+00E9.
            point = c & (c < 0xE0 ? 0x1F : c < 0xF0 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < length; ++k) {
                if (i + k >= text.size() || (byte_at(i + k) & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                point = (point << 6) | (byte_at(i + k) & 0x3F);
            }
            // The smallest code point that needs this length. E0 80 AF would decode to 0x2F, below
            // 0x800, so it is rejected as overlong.
            const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            if (length && (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
                length = 0;
        }
        // Just this byte is spelled out and the scan moves on by one, so a valid character right
        // after a broken byte is still recognised.
        if (length == 0) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
            ++i;
            continue;
        }
        // C0 and C1 controls, DEL, and the marks that reorder or hide text around them.
        const bool control = point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0) ||
                             point == 0x2028 || point == 0x2029 ||
                             (point >= 0x200B && point <= 0x200F) ||
                             (point >= 0x202A && point <= 0x202E) ||
                             (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
        if (control && point < 0x80) {
            out += "\\x";
            out += HEX[point >> 4];
            out += HEX[point & 15];
        } else if (control) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%X}", static_cast<unsigned>(point));
            out += escaped;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace sandbox
