// The row filters of the PNG format, and three plans for choosing them. Which plan gives the
// smallest file depends on the picture: text pages compress best unfiltered, photographs with
// the average filter, screenshots with a choice per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace snip::local {

// 8-bit samples; row y starts `pitch` bytes after row y - 1 (0: right after it).
struct PixelRows {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::size_t pitch = 0;

    std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
    const std::uint8_t* row(int y) const {
        return data + (pitch ? pitch : stride()) * static_cast<std::size_t>(y);
    }
};

enum class FilterPlan {
    None,      // every row unfiltered
    Average,   // every row with the average filter
    Adaptive,  // per row the filter whose bytes have the lowest entropy
};

// Appends rows [first, first + count) as PNG stores them: a filter-type byte, then the filtered
// row. Rows above `first` are read where a filter needs them, so a band filters exactly as it
// would within the whole picture.
void filter_rows(const PixelRows& pixels,
                 FilterPlan plan,
                 int first,
                 int count,
                 std::vector<std::uint8_t>& out);

// Filters a picture whose rows each follow one spare byte (pitch = stride + 1) where it lies:
// afterwards the buffer, from its first spare byte on, is the filtered data of the file. Works
// from the bottom up, so every row above is still unfiltered when a filter reads it.
void filter_in_place(std::uint8_t* buffer, int width, int height, int channels, FilterPlan plan);

// The same for rows [first, first + count) alone, so that two threads can share a picture:
// `above` is a copy of the unfiltered row first - 1 (ignored when first is 0), which the other
// thread may already have filtered.
void filter_in_place(std::uint8_t* buffer,
                     int width,
                     int channels,
                     int first,
                     int count,
                     const std::uint8_t* above,
                     FilterPlan plan);

}  // namespace snip::local
