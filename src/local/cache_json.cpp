#include "local/cache_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace snip::local {
namespace {

using Byte = unsigned char;

// Length of the well-formed UTF-8 sequence that starts at a byte of 0x80 or more, or 0: no
// overlong forms, no surrogates, nothing beyond U+10FFFF (Unicode's table 3-7, which the JSON
// parser holds a file to as well).
std::size_t utf8_sequence(const Byte* p, const Byte* end) {
    const auto follows = [&](std::size_t i, Byte low, Byte high) {
        return end - p > static_cast<std::ptrdiff_t>(i) && p[i] >= low && p[i] <= high;
    };
    const Byte lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const Byte low = lead == 0xE0 ? 0xA0 : 0x80;
        const Byte high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const Byte low = lead == 0xF0 ? 0x90 : 0x80;
        const Byte high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bytes that a string's text runs through unchanged: printable ASCII but the quote and the
// backslash. Everything else stops the fast scan of a string.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes PLAIN;

// The end of the run of text that starts at p and goes into a JSON string as it is: printable
// ASCII but the quote and the backslash, and well-formed UTF-8. It stops at a quote, a
// backslash, a control byte or a malformed sequence (the only stop at a byte of 0x80 or more).
// ASCII goes eight bytes to a step, one test per word, and the two- and three-byte sequences
// of Vietnamese are checked in place: long texts stay cheap, in the fuzz build too, which
// traces every comparison.
const Byte* text_run(const Byte* p, const Byte* end) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGH = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    const auto continuation = [](Byte c) { return (c & 0xC0) == 0x80; };
    for (;;) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t stop = (word & HIGH) | ((word - 0x20 * ONES) & ~word & HIGH) |
                                       has_zero(word ^ ('"' * ONES)) |
                                       has_zero(word ^ ('\\' * ONES));
            if (stop)
                break;
            p += 8;
        }
        if (p == end)
            return p;
        const Byte c = *p;
        if (c < 0x80) {
            if (!PLAIN.plain[c])
                return p;
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && continuation(p[1])) {
            p += 2;
        } else if (c >= 0xE1 && c <= 0xEC && end - p >= 3 && continuation(p[1]) &&
                   continuation(p[2])) {
            p += 3;  // no overlong form or surrogate can start with these
        } else {
            const std::size_t length = utf8_sequence(p, end);
            if (!length)
                return p;
            p += length;
        }
    }
}

bool is_digit(Byte c) {
    return c >= '0' && c <= '9';
}

// Strict JSON (RFC 8259) over the bytes of a file, without recursion: where nlohmann::json
// would fail, so does every check here.
class Reader {
public:
    explicit Reader(std::string_view text)
        : p_(reinterpret_cast<const Byte*>(text.data())), end_(p_ + text.size()) {}

    // A byte-order mark may come first, whole.
    bool byte_order_mark() {
        if (p_ == end_ || *p_ != 0xEF)
            return true;
        if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF)
            return false;
        p_ += 3;
        return true;
    }

    void whitespace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool at(char c) const { return p_ < end_ && *p_ == static_cast<Byte>(c); }
    bool take(char c) {
        if (!at(c))
            return false;
        ++p_;
        return true;
    }
    bool at_end() const { return p_ == end_; }

    // A string at the opening quote; its decoded text goes to `out` when there is one. Checked
    // whole first, so that the text is copied in one piece into memory of its final size.
    bool string(std::string* out) {
        if (!take('"'))
            return false;
        const Byte* start = p_;
        bool escaped = false;
        for (;;) {
            p_ = text_run(p_, end_);
            if (p_ == end_ || *p_ < 0x20 || *p_ >= 0x80)
                return false;
            if (*p_ == '"')
                break;
            ++p_;  // a backslash
            escaped = true;
            if (!escape(nullptr))
                return false;
        }
        const Byte* stop = p_++;
        if (out && !escaped) {
            out->assign(reinterpret_cast<const char*>(start),
                        static_cast<std::size_t>(stop - start));
        } else if (out) {
            out->reserve(static_cast<std::size_t>(stop - start));
            const Byte* const after = p_;
            p_ = start;
            while (p_ < stop) {
                const void* backslash = std::memchr(p_, '\\', static_cast<std::size_t>(stop - p_));
                const Byte* run_end = backslash ? static_cast<const Byte*>(backslash) : stop;
                out->append(reinterpret_cast<const char*>(p_),
                            static_cast<std::size_t>(run_end - p_));
                p_ = run_end;
                if (p_ < stop) {
                    ++p_;
                    escape(out);  // checked above
                }
            }
            p_ = after;
        }
        return true;
    }

    // Any value, checked and passed over. Open containers are a stack of bits.
    bool value() {
        std::vector<bool> open;  // true for an object
        for (;;) {
            whitespace();
            if (take('{')) {
                whitespace();
                if (!take('}')) {
                    open.push_back(true);
                    if (!member_name())
                        return false;
                    continue;
                }
            } else if (take('[')) {
                whitespace();
                if (!take(']')) {
                    open.push_back(false);
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close what ends here, then on to the next element, if any.
            for (;;) {
                if (open.empty())
                    return true;
                whitespace();
                if (take(',')) {
                    if (open.back() && !member_name())
                        return false;
                    break;
                }
                if (!take(open.back() ? '}' : ']'))
                    return false;
                open.pop_back();
            }
        }
    }

private:
    bool escape(std::string* out) {
        if (p_ == end_)
            return false;
        char simple = 0;
        switch (*p_++) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u':
                return unicode_escape(out);
            default:
                return false;
        }
        if (out)
            *out += simple;
        return true;
    }

    // After "\u": a code point of the basic plane, or a surrogate pair in two escapes.
    bool unicode_escape(std::string* out) {
        std::uint32_t code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out)
            append_utf8(*out, code);
        return true;
    }

    bool hex4(std::uint32_t& code) {
        if (end_ - p_ < 4)
            return false;
        for (int i = 0; i < 4; ++i) {
            const Byte c = *p_++;
            std::uint32_t digit = 0;
            if (is_digit(c))
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            code = code << 4 | digit;
        }
        return true;
    }

    bool member_name() {
        whitespace();
        if (!string(nullptr))
            return false;
        whitespace();
        return take(':');
    }

    bool scalar() {
        if (at('"'))
            return string(nullptr);
        if (at('t'))
            return word("true");
        if (at('f'))
            return word("false");
        if (at('n'))
            return word("null");
        return number();
    }

    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - p_) < expected.size() ||
            std::string_view(reinterpret_cast<const char*>(p_), expected.size()) != expected)
            return false;
        p_ += expected.size();
        return true;
    }

    bool digits() {
        if (p_ == end_ || !is_digit(*p_))
            return false;
        while (p_ < end_ && is_digit(*p_))
            ++p_;
        return true;
    }

    // The grammar of a JSON number, and like the JSON parser, none beyond the range of a double.
    bool number() {
        const Byte* start = p_;
        take('-');
        const Byte* integer = p_;
        if (!take('0') && (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()))
            return false;
        const Byte* integer_end = p_;
        const Byte* fraction = nullptr;
        if (take('.')) {
            fraction = p_;
            if (!digits())
                return false;
        }
        const Byte* fraction_end = p_;
        const Byte* exponent = nullptr;
        if (take('e') || take('E')) {
            exponent = p_;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        double value = 0;
        const auto parsed = std::from_chars(reinterpret_cast<const char*>(start),
                                            reinterpret_cast<const char*>(p_), value);
        if (parsed.ec != std::errc::result_out_of_range)
            return parsed.ec == std::errc();
        // Out of range is either too large (an error) or too small (read as zero, accepted).
        // The two lie hundreds of decimal places apart, so the place of the first significant
        // digit tells them apart.
        long long place = 0;
        if (*integer != '0') {
            place = integer_end - integer - 1;
        } else {
            const Byte* digit = fraction;
            while (digit && digit < fraction_end && *digit == '0')
                ++digit;
            if (!digit || digit == fraction_end)
                return true;  // zero
            place = -(digit - fraction) - 1;
        }
        if (exponent) {
            const bool negative = *exponent == '-';
            long long power = 0;
            for (const Byte* d = exponent + (*exponent == '-' || *exponent == '+'); d < p_; ++d)
                power = std::min<long long>(power * 10 + (*d - '0'), 1'000'000'000);
            place += negative ? -power : power;
        }
        return place < 0;
    }

    const Byte* p_;
    const Byte* end_;
};

// The members as they are read. A repeated key's first place is found through an open-addressed
// table of hashes, so a look-up touches one slot and, only when the hashes agree, one key.
class Members {
public:
    // The place of a key, new or seen before; later values of it go there.
    std::size_t place(std::string&& key) {
        const std::uint64_t hash = std::hash<std::string_view>()(key);
        if (2 * (members_.size() + 1) > slots_.size())
            grow();
        std::size_t slot = hash & (slots_.size() - 1);
        for (; slots_[slot].place != EMPTY; slot = (slot + 1) & (slots_.size() - 1)) {
            const Slot& seen = slots_[slot];
            if (seen.hash == hash && members_[seen.place].key == key)
                return seen.place;
        }
        slots_[slot] = Slot{hash, members_.size()};
        members_.push_back(Member{std::move(key), {}, false});
        return members_.size() - 1;
    }

    void set_text(std::size_t place, std::string&& text) {
        Member& member = members_[place];
        texts_ += member.is_text ? 0 : 1;
        member.value = std::move(text);
        member.is_text = true;
    }

    void set_other(std::size_t place) {
        Member& member = members_[place];
        texts_ -= member.is_text ? 1 : 0;
        std::string().swap(member.value);
        member.is_text = false;
    }

    Cache take() {
        std::vector<Slot>().swap(slots_);
        Cache cache;
        auto& members = static_cast<Cache::Container&>(cache);
        // Room for the pictures of the next uploads, so that adding them doesn't move the map.
        members.reserve(texts_ + 64);
        for (Member& member : members_)
            if (member.is_text)
                members.emplace_back(std::move(member.key), std::move(member.value));
        return cache;
    }

private:
    static constexpr std::size_t EMPTY = std::numeric_limits<std::size_t>::max();

    struct Member {
        std::string key;
        std::string value;
        bool is_text;
    };
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t place = EMPTY;
    };

    void grow() {
        std::vector<Slot> slots(std::max<std::size_t>(1024, 2 * slots_.size()));
        for (const Slot& old : slots_) {
            if (old.place == EMPTY)
                continue;
            std::size_t slot = old.hash & (slots.size() - 1);
            while (slots[slot].place != EMPTY)
                slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = old;
        }
        slots_.swap(slots);
    }

    std::vector<Member> members_;
    std::vector<Slot> slots_;
    std::size_t texts_ = 0;
};

}  // namespace

Cache parse_cache_text(std::string_view text) {
    Reader in(text);
    if (!in.byte_order_mark())
        return {};
    in.whitespace();
    if (!in.take('{'))
        return {};
    Members members;
    in.whitespace();
    if (!in.take('}')) {
        for (;;) {
            in.whitespace();
            std::string key;
            if (!in.string(&key))
                return {};
            in.whitespace();
            if (!in.take(':'))
                return {};
            in.whitespace();
            const std::size_t place = members.place(std::move(key));
            if (in.at('"')) {
                std::string value;
                if (!in.string(&value))
                    return {};
                members.set_text(place, std::move(value));
            } else {
                if (!in.value())
                    return {};
                members.set_other(place);
            }
            in.whitespace();
            if (in.take('}'))
                break;
            if (!in.take(','))
                return {};
        }
    }
    in.whitespace();
    // A NUL byte ends the text as far as the format has always been read: what follows it,
    // zeros a crash left behind or anything else, is not looked at.
    if (!in.at_end() && !in.at('\0'))
        return {};
    return members.take();
}

void append_json_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += '"';
    const auto* p = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = p + text.size();
    while (p < end) {
        const Byte* run = p;
        p = text_run(p, end);
        if (p < end && *p >= 0x80) {
            // Text from outside with a bad byte: the JSON library's replacement rules.
            out.resize(start);
            out += nlohmann::json(std::string(text))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        static const char HEX[] = "0123456789abcdef";
        switch (const Byte c = *p++) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 15];
        }
    }
    out += '"';
}

}  // namespace snip::local
