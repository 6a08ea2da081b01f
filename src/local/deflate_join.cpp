/*
 * Finds the last block of a raw deflate stream by decoding each symbol and dropping the result,
 * then rewrites the stream so that more blocks can follow. Only stored blocks carry their length,
 * so the way to the next header leads through every code of the block before it. One BitReader
 * goes by reference through all the steps, and its position is the state they share. A refusal at
 * any depth travels straight up, becomes std::nullopt in find_deflate_end() and 0 in reopen().
 */
#include "local/deflate_join.h"

#include <algorithm>
#include <array>

namespace snip::local {
namespace {

constexpr int MAX_BITS = 15;
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> DISTANCE_EXTRA = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

    std::size_t position() const { return position_; }

    // False when the stream ends before `count` more bits.
    bool read(int count, unsigned& value) {
        // position_ never passes bits_, so the unsigned difference can't wrap. A count of 0
        // succeeds even at the end of the stream and gives 0.
        if (bits_ - position_ < static_cast<std::size_t>(count))
            return false;
        value = 0;
        // The first bit read becomes the lowest of the value: 1, 1, 0 gives 3. Huffman codes run
        // the other way, highest bit first, so decode() asks for single bits.
        for (int i = 0; i < count; ++i, ++position_)
            value |= static_cast<unsigned>((data_[position_ >> 3] >> (position_ & 7)) & 1) << i;
        return true;
    }

    bool skip_to_byte() {
        // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays.
        position_ = (position_ + 7) & ~static_cast<std::size_t>(7);
        return position_ <= bits_;
    }

    bool skip_bytes(std::size_t count) {
        // Compared in bytes, so that an oversized count is refused before it is multiplied.
        if ((bits_ - position_) / 8 < count)
            return false;
        position_ += count * 8;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t bits_;
    std::size_t position_ = 0;
};

// A canonical Huffman code as counts per length and symbols in code order, decoded one bit at
// a time: slow, but the walk only runs over the first half's compressed bytes once.
class Huffman {
public:
    // False for an over-subscribed set of lengths; incomplete codes are allowed, as deflate
    // allows them for a distance code of one symbol.
    bool build(const std::uint8_t* lengths, int symbols) {
        count_.fill(0);
        for (int s = 0; s < symbols; ++s)
            ++count_[lengths[s]];
        // The codes still free at each length, doubling with every added bit. Three codes of
        // length 1 leave 1 * 2 - 3 = -1, which is refused. Length 0 means a symbol without a code
        // and is not counted here.
        int left = 1;
        for (int length = 1; length <= MAX_BITS; ++length) {
            left = left * 2 - count_[length];
            if (left < 0)
                return false;
        }
        // Where each length's symbols begin in symbol_. Lengths {2, 1, 2} give offsets 0 for
        // length 1 and 1 for length 2, so symbol_ starts 1, 0, 2.
        std::array<std::uint16_t, MAX_BITS + 1> offset{};
        for (int length = 1; length < MAX_BITS; ++length)
            offset[length + 1] = static_cast<std::uint16_t>(offset[length] + count_[length]);
        for (int s = 0; s < symbols; ++s)
            if (lengths[s] != 0)
                symbol_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        return true;
    }

    // -1 when the bits are no code of this set or the stream ends.
    int decode(BitReader& in) const {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= MAX_BITS; ++length) {
            unsigned bit = 0;
            if (!in.read(1, bit))
                return -1;
            code |= static_cast<int>(bit);
            const int count = count_[length];
            // `first` is the lowest code of this length and `index` the place of its symbol. With
            // lengths {2, 1, 2} and bits 1, 1: code 1 is not below count 1, so index becomes 1 and
            // first 2; then code 3 gives symbol_[1 + 3 - 2], symbol 2.
            if (code - first < count)
                return symbol_[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<std::uint16_t, MAX_BITS + 1> count_{};
    std::array<std::uint16_t, 288> symbol_{};
};

bool skip_codes(BitReader& in, const Huffman& literals, const Huffman& distances) {
    for (;;) {
        const int symbol = literals.decode(in);
        if (symbol < 0)
            return false;
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return true;
        // Symbols 257 to 285 index the table as 0 to 28. The fixed code can also yield 286 and
        // 287, which the bound refuses. The extra bits are read only to move past them.
        const int length = symbol - 257;
        unsigned extra = 0;
        if (length >= static_cast<int>(LENGTH_EXTRA.size()) ||
            !in.read(LENGTH_EXTRA[length], extra))
            return false;
        const int distance = distances.decode(in);
        if (distance < 0 || distance >= static_cast<int>(DISTANCE_EXTRA.size()) ||
            !in.read(DISTANCE_EXTRA[distance], extra))
            return false;
    }
}

bool skip_fixed_block(BitReader& in) {
    std::array<std::uint8_t, 288> lengths{};
    for (int s = 0; s < 288; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    Huffman literals;
    Huffman distances;
    std::array<std::uint8_t, 30> distance_lengths{};
    distance_lengths.fill(5);
    // The results can be ignored: these constant lengths never over-subscribe a code.
    literals.build(lengths.data(), 288);
    distances.build(distance_lengths.data(), 30);
    return skip_codes(in, literals, distances);
}

bool skip_dynamic_block(BitReader& in) {
    unsigned literal_count = 0;
    unsigned distance_count = 0;
    unsigned code_length_count = 0;
    if (!in.read(5, literal_count) || !in.read(5, distance_count) || !in.read(4, code_length_count))
        return false;
    literal_count += 257;
    distance_count += 1;
    code_length_count += 4;
    // Five bits could give up to 288 literal and 32 distance codes. This limit also keeps both
    // sets within the 286 + 30 entries of `lengths`.
    if (literal_count > 286 || distance_count > 30)
        return false;
    // Lengths that the stream leaves out stay 0, which means no code.
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
        unsigned length = 0;
        if (!in.read(3, length))
            return false;
        code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(length);
    }
    Huffman code_length_code;
    if (!code_length_code.build(code_lengths.data(), 19))
        return false;
    std::array<std::uint8_t, 286 + 30> lengths{};
    // Both sets of lengths are one sequence, and a repeat may run from the literals into the
    // distances; they are split only afterwards.
    for (unsigned at = 0; at < literal_count + distance_count;) {
        const int symbol = code_length_code.decode(in);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[at++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            // Repeats the previous length 3 to 6 times, so there must be one already.
            if (at == 0 || !in.read(2, repeat))
                return false;
            value = lengths[at - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!in.read(3, repeat))
                return false;
            repeat += 3;
        } else {
            if (!in.read(7, repeat))
                return false;
            repeat += 11;
        }
        // Checked before the fill, which would otherwise run past the announced lengths.
        if (at + repeat > literal_count + distance_count)
            return false;
        for (unsigned i = 0; i < repeat; ++i)
            lengths[at++] = value;
    }
    Huffman literals;
    Huffman distances;
    // Symbol 256 ends the block; without a code for it skip_codes() could never succeed.
    if (lengths[256] == 0 || !literals.build(lengths.data(), static_cast<int>(literal_count)) ||
        !distances.build(lengths.data() + literal_count, static_cast<int>(distance_count)))
        return false;
    return skip_codes(in, literals, distances);
}

bool skip_stored_block(BitReader& in) {
    unsigned length = 0;
    unsigned complement = 0;
    if (!in.skip_to_byte() || !in.read(16, length) || !in.read(16, complement) ||
        (length ^ 0xffffu) != complement)
        return false;
    return in.skip_bytes(length);
}

}  // namespace

std::optional<DeflateEnd> find_deflate_end(const std::uint8_t* data, std::size_t size) {
    BitReader in(data, size);
    for (;;) {
        const std::size_t header = in.position();
        unsigned final_block = 0;
        unsigned type = 0;
        if (!in.read(1, final_block) || !in.read(2, type))
            return std::nullopt;
        const bool walked = type == 0   ? skip_stored_block(in)
                            : type == 1 ? skip_fixed_block(in)
                            : type == 2 ? skip_dynamic_block(in)
                                        : false;
        if (!walked)
            return std::nullopt;
        if (final_block) {
            // The end is rounded up to whole bytes: 37 bits need exactly 5, so a longer input has
            // something after the stream and is refused.
            if ((in.position() + 7) / 8 != size)
                return std::nullopt;
            return DeflateEnd{header, in.position()};
        }
    }
}

std::size_t reopen(const std::uint8_t* first, std::size_t size, std::uint8_t* out) {
    const std::optional<DeflateEnd> end = find_deflate_end(first, size);
    if (!end)
        return 0;
    std::copy(first, first + size, out);
    // The final flag is the first bit of the block's header. For header bit 19 this clears bit 3
    // of byte 2.
    out[end->final_header_bit / 8] &=
        static_cast<std::uint8_t>(~(1u << (end->final_header_bit % 8)));
    // The unused bits of the last byte will now be read as the next block's header, so any ones
    // left there would change its flag or type.
    const unsigned used = end->end_bit % 8;
    if (used != 0)
        out[size - 1] &= static_cast<std::uint8_t>((1u << used) - 1);  // padding to zeros
    // The empty stored block's header is three zero bits: the padding holds it when it has
    // room, otherwise it runs into one more zero byte. Its length and the length's complement
    // follow on the next byte boundary.
    std::size_t at = size;
    // With 5 bits used, the 3 left hold the header; with 6 used, its third bit needs another byte.
    // So the stream grows by 4 or 5 bytes, within REOPEN_EXTRA.
    if (used == 0 || 8 - used < 3)
        out[at++] = 0;
    static constexpr std::array<std::uint8_t, 4> EMPTY_LENGTH = {0x00, 0x00, 0xff, 0xff};
    return std::copy(EMPTY_LENGTH.begin(), EMPTY_LENGTH.end(), out + at) - out;
}

}  // namespace snip::local
