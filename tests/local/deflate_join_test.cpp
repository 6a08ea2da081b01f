/*
 * Joins pairs of raw deflate streams and has libdeflate inflate the result as an independent
 * check. Each pair is cut from one piece of data and compressed separately; the first stream is
 * then reopened, the second appended, and the whole compared with the original. A second test
 * hands in damaged input that both functions must refuse. The data come from a fixed seed, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "local/deflate_join.h"

using snip::local::find_deflate_end;
using snip::local::reopen;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer starts at the worst-case size and is then cut to what was written. Raw means no zlib
// or gzip wrapper, so the last byte holds the end of the final block.
Bytes raw_deflate(const std::uint8_t* data, std::size_t size, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, size));
    out.resize(libdeflate_deflate_compress(compressor, data, size, out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// Inflates with libdeflate, which insists on exactly `expected` bytes out of exactly all in.
bool inflates_to(const Bytes& stream, const Bytes& expected) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    Bytes out(expected.size());
    std::size_t in_bytes = 0;
    std::size_t out_bytes = 0;
    const auto result = libdeflate_deflate_decompress_ex(
        decompressor, stream.data(), stream.size(), out.data(), out.size(), &in_bytes, &out_bytes);
    libdeflate_free_decompressor(decompressor);
    // Were the head still marked as final, inflating would stop there with the tail unread, and
    // `in_bytes` would fall short.
    return result == LIBDEFLATE_SUCCESS && in_bytes == stream.size() && out == expected;
}

// What deflate meets in pictures: runs, repeats within reach, and noise that it stores.
Bytes sample(const std::string& kind, std::size_t size) {
    Bytes bytes(size);
    std::mt19937 random(17);
    // For strokes, 60 of every 97 bytes are 255 and the others multiples of 30 up to 180; about
    // one in five has its lowest bit flipped. So byte 60 is 120 (60 % 7 = 4), or 121 when flipped.
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == "zeros")
            bytes[i] = 0;
        else if (kind == "noise")
            bytes[i] = static_cast<std::uint8_t>(random());
        else  // rows of text-like strokes with a little noise
            bytes[i] =
                static_cast<std::uint8_t>((i % 97 < 60 ? 255 : i % 7 * 30) ^ (random() % 5 == 0));
    }
    return bytes;
}

TEST(DeflateJoin, TwoStreamsJoinedInflateToBothPartsInOrder) {
    std::array<bool, 8> end_bits_seen{};
    for (const std::string kind : {"zeros", "noise", "strokes"}) {
        const Bytes data = sample(kind, 300'000);
        for (int level : {1, 6, 8, 12}) {
            // The splits include a head of one byte, a tail of one byte, and a head just over
            // 65,535 bytes, the most that one stored block can hold.
            for (std::size_t split :
                 {std::size_t{1}, std::size_t{2}, std::size_t{500}, std::size_t{65'537},
                  std::size_t{150'001}, std::size_t{299'999}}) {
                SCOPED_TRACE(testing::Message()
                             << kind << " level " << level << " split " << split);
                const Bytes head = raw_deflate(data.data(), split, level);
                const Bytes tail = raw_deflate(data.data() + split, data.size() - split, level);
                const auto end = find_deflate_end(head.data(), head.size());
                ASSERT_TRUE(end.has_value());
                // `end_bit` counts bits, so it is rounded up: 13 bits take (13 + 7) / 8 = 2 bytes,
                // and are noted below under 13 % 8 = 5.
                EXPECT_EQ((end->end_bit + 7) / 8, head.size());
                end_bits_seen[end->end_bit % 8] = true;

                Bytes joined(head.size() + snip::local::REOPEN_EXTRA);
                const std::size_t written = reopen(head.data(), head.size(), joined.data());
                // An empty stored block ends in four length bytes, so the head grows even when the
                // block's header fits in the padding.
                ASSERT_GT(written, head.size());
                joined.resize(written);
                joined.insert(joined.end(), tail.begin(), tail.end());
                EXPECT_TRUE(inflates_to(joined, data));
            }
        }
    }
    // Both ways of placing the empty stored block: in the last byte's padding, and in a byte
    // of its own.
    EXPECT_TRUE(end_bits_seen[0] || end_bits_seen[6] || end_bits_seen[7]);
    // The block's header takes three bits. With 5 bits of the last byte used, 3 are free and it
    // fits; with 6 or 7 used, or all 8 (remainder 0), it needs another byte.
    EXPECT_TRUE(end_bits_seen[1] || end_bits_seen[2] || end_bits_seen[3] || end_bits_seen[4] ||
                end_bits_seen[5]);
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
    const Bytes data = sample("strokes", 100'000);
    const Bytes stream = raw_deflate(data.data(), data.size(), 6);
    Bytes out(stream.size() + 16 + snip::local::REOPEN_EXTRA);

    const Bytes truncated(stream.begin(), stream.end() - 3);
    // A whole stream with one byte too many: the end must fall in the last byte given.
    Bytes trailing = stream;
    trailing.push_back(0);
    Bytes reserved_type = stream;
    reserved_type[0] |= 0x06;  // block type 3 does not exist
    const Bytes noise = sample("noise", 4096);
    for (const Bytes* bad :
         std::array<const Bytes*, 4>{&truncated, &trailing, &reserved_type, &noise}) {
        EXPECT_FALSE(find_deflate_end(bad->data(), bad->size()).has_value());
        // A size of 0 is the refusal, which no success can return since it exceeds the head's
        // size.
        EXPECT_EQ(reopen(bad->data(), bad->size(), out.data()), 0u);
    }
    EXPECT_FALSE(find_deflate_end(nullptr, 0).has_value());
}

}  // namespace
