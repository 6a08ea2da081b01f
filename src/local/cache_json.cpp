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

// A check of well-formed text in a shift-based automaton: one table look-up and one shift per
// byte, with no branch, so a run of Vietnamese (a multi-byte sequence every few letters) goes as
// fast as ASCII. The state is the shift that selects, in the 64 bits of a byte's entry, the six
// bits of the next state. A string's run ends in END: at a quote, a backslash or a control byte
// between sequences, or at any byte that breaks the rules of UTF-8: no overlong forms, no
// surrogates, nothing beyond U+10FFFF (Unicode's table 3-7, which the JSON parser holds a file
// to as well). END is never left.
class RunAutomaton {
public:
    enum State : unsigned {
        ACCEPT = 0,  // between sequences
        END = 6,
        NEED_1 = 12,    // one more continuation byte
        NEED_2 = 18,    // two more
        AFTER_E0 = 24,  // A0-BF, then one more
        AFTER_ED = 30,  // 80-9F, then one more
        NEED_3 = 36,    // three more
        AFTER_F0 = 42,  // 90-BF, then two more
        AFTER_F4 = 48,  // 80-8F, then two more
    };

    constexpr RunAutomaton() {
        for (unsigned c = 0; c < 256; ++c) {
            set(c, END, END);
            set(c, ACCEPT, from_boundary(c));
            const bool continuation = c >= 0x80 && c <= 0xBF;
            set(c, NEED_1, continuation ? ACCEPT : END);
            set(c, NEED_2, continuation ? NEED_1 : END);
            set(c, AFTER_E0, c >= 0xA0 && c <= 0xBF ? NEED_1 : END);
            set(c, AFTER_ED, c >= 0x80 && c <= 0x9F ? NEED_1 : END);
            set(c, NEED_3, continuation ? NEED_2 : END);
            set(c, AFTER_F0, c >= 0x90 && c <= 0xBF ? NEED_2 : END);
            set(c, AFTER_F4, c >= 0x80 && c <= 0x8F ? NEED_2 : END);
        }
    }

    // The state is in the low six bits of what this returns; the bits above are left as they
    // are, so that a step is one shift (which reads only the low six bits of its count).
    std::uint64_t next(std::uint64_t state, Byte c) const { return table_[c] >> (state & 63); }
    static unsigned of(std::uint64_t state) { return state & 63; }

private:
    static constexpr State from_boundary(unsigned c) {
        if (c < 0x20 || c == '"' || c == '\\')
            return END;
        if (c < 0x80)
            return ACCEPT;
        if (c >= 0xC2 && c <= 0xDF)
            return NEED_1;
        if (c == 0xE0)
            return AFTER_E0;
        if (c == 0xED)
            return AFTER_ED;
        if (c >= 0xE1 && c <= 0xEF)
            return NEED_2;
        if (c == 0xF0)
            return AFTER_F0;
        if (c >= 0xF1 && c <= 0xF3)
            return NEED_3;
        if (c == 0xF4)
            return AFTER_F4;
        return END;
    }

    constexpr void set(unsigned c, State from, State to) {
        table_[c] = (table_[c] & ~(std::uint64_t{63} << from)) | std::uint64_t{to} << from;
    }

    std::uint64_t table_[256] = {};
};
constexpr RunAutomaton RUN;

// The end of the run of text that starts at p and goes into a JSON string as it is: printable
// ASCII but the quote and the backslash, and well-formed UTF-8. It stops at a quote, a
// backslash, a control byte or a malformed sequence (the only stop at a byte of 0x80 or more).
// The automaton goes over whole blocks of 16 bytes with one test per block, and over the block
// where the run ends byte by byte. Long texts stay cheap, in the fuzz build too, which traces
// every comparison.
const Byte* text_run(const Byte* p, const Byte* end) {
    constexpr std::ptrdiff_t BLOCK = 16;
    const Byte* const start = p;
    std::uint64_t state = RunAutomaton::ACCEPT;
    while (end - p >= BLOCK) {
        std::uint64_t next = state;
#pragma GCC unroll 16
        for (std::ptrdiff_t i = 0; i < BLOCK; ++i)
            next = RUN.next(next, p[i]);
        if (RunAutomaton::of(next) == RunAutomaton::END)
            break;
        state = next;
        p += BLOCK;
    }
    for (; p < end; ++p) {
        const std::uint64_t next = RUN.next(state, *p);
        if (RunAutomaton::of(next) == RunAutomaton::END)
            break;
        state = next;
    }
    if (RunAutomaton::of(state) != RunAutomaton::ACCEPT) {
        // Inside a sequence that is cut short or broken: the run ends at its lead byte, which
        // lies within the bytes already passed.
        do
            --p;
        while (p > start && (*p & 0xC0) == 0x80);
    }
    return p;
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

    // A string at the opening quote; its decoded text goes to `out` when there is one, checked
    // and copied in one pass. The first quote ahead is where the string ends unless a quote is
    // escaped: memory for that much is taken at once (the text of a cache of years is tens of
    // MiB, and every regrowth would copy it again).
    bool string(std::string* out) {
        if (!take('"'))
            return false;
        if (out) {
            const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
            out->clear();
            out->reserve(quote ? static_cast<std::size_t>(static_cast<const Byte*>(quote) - p_)
                               : 0);
        }
        for (;;) {
            const Byte* const run = p_;
            p_ = text_run(p_, end_);
            if (out)
                out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ == end_ || *p_ < 0x20 || *p_ >= 0x80)
                return false;
            if (*p_ == '"')
                break;
            ++p_;  // a backslash
            if (!escape(out))
                return false;
        }
        ++p_;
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
