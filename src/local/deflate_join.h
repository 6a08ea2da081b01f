// One zlib stream from two halves compressed at the same time, so that the strong deflate of a
// picture uses both cores. libdeflate always ends its output with a final block; the walk below
// finds that block and where it ends, so that it can be reopened and the second half appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace snip::local {

// Where a raw deflate stream's final block starts and where its end-of-block code ends, in bits
// from the stream's first byte (least significant bit first, as deflate counts them).
struct DeflateEnd {
    std::size_t final_header_bit;
    std::size_t end_bit;
};

// Walks every block of a raw deflate stream without writing out its data. Absent when the
// bytes are not one complete stream with nothing after it but the last byte's padding.
std::optional<DeflateEnd> find_deflate_end(const std::uint8_t* data, std::size_t size);

// Bytes that reopen() may add to a stream.
inline constexpr std::size_t REOPEN_EXTRA = 5;

// Copies the stream to `out` (room for size + REOPEN_EXTRA bytes) with its final block made
// non-final and followed by an empty stored block, which brings the bit position to a byte
// boundary as zlib's sync flush does: a raw deflate stream written after it continues the same
// stream. Returns the bytes written, or 0 when `first` is not a stream find_deflate_end takes.
std::size_t reopen(const std::uint8_t* first, std::size_t size, std::uint8_t* out);

}  // namespace snip::local
