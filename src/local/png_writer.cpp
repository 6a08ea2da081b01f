#include "local/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "local/deflate_join.h"
#include "local/two_threads.h"

namespace snip::local {
namespace {

// Trials at level 6: faster levels misjudge pictures with long-range repetition (UI, forms),
// where only lazy matching finds the repeats that make "no filter" win.
constexpr int TRIAL_LEVEL = 6;
// Sample: bands of 16 rows, one every 128 rows; pictures of fewer rows are tried whole. One
// band in 4 ranked the plans of the corpus the same way, at twice the cost.
constexpr int SAMPLE_BAND = 16;
constexpr int SAMPLE_PERIOD = 128;
// A runner-up whose trial came within 1 % of the best is compressed in full as well: trials
// on a sample rank plans reliably, but not to the last per cent.
constexpr std::size_t CLOSE_PERMILLE = 1010;
constexpr std::size_t IDAT_CHUNK = 1 << 20;

constexpr std::array<FilterPlan, 3> PLANS = {FilterPlan::None, FilterPlan::Average,
                                             FilterPlan::Adaptive};

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Compressed bytes in a buffer sized for the worst case but left uninitialised: the pages
// beyond what deflate writes are never touched and so never become resident memory.
struct Packed {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

enum class Wrapper { Zlib, Raw };

Result<Packed> compress(const std::uint8_t* data, std::size_t size, int level, Wrapper wrapper) {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor)
        return Failure{"cannot set up the deflate compressor"};
    const bool zlib = wrapper == Wrapper::Zlib;
    const std::size_t bound = zlib ? libdeflate_zlib_compress_bound(compressor.get(), size)
                                   : libdeflate_deflate_compress_bound(compressor.get(), size);
    Packed packed{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bound]), 0};
    packed.size =
        zlib ? libdeflate_zlib_compress(compressor.get(), data, size, packed.bytes.get(), bound)
             : libdeflate_deflate_compress(compressor.get(), data, size, packed.bytes.get(), bound);
    if (packed.size == 0)
        return Failure{"deflate output exceeded its bound"};
    return packed;
}

Result<Packed> zlib_compress(const std::uint8_t* data, std::size_t size, int level) {
    return compress(data, size, level, Wrapper::Zlib);
}

// The zlib stream of `data` with its two parts, split at `split`, compressed at once on two
// threads and joined. The second part starts without the first's last 32 KiB to refer back to,
// which costs a few hundred bytes in a picture of megabytes.
Result<Packed> zlib_compress_halves(const std::uint8_t* data,
                                    std::size_t size,
                                    std::size_t split,
                                    int level) {
    if (split == 0 || split >= size)
        return zlib_compress(data, size, level);
    std::optional<Result<Packed>> first;
    std::optional<Result<Packed>> second;
    run_in_parallel([&] { first = compress(data, split, level, Wrapper::Raw); },
                    [&] { second = compress(data + split, size - split, level, Wrapper::Raw); });
    if (!first->ok())
        return Failure{first->error()};
    if (!second->ok())
        return Failure{second->error()};
    const Packed& head = first->value();
    const Packed& tail = second->value();
    Packed joined{std::unique_ptr<std::uint8_t[]>(
                      new std::uint8_t[2 + head.size + REOPEN_EXTRA + tail.size + 4]),
                  0};
    std::uint8_t* out = joined.bytes.get();
    // The header libdeflate writes for the same level: deflate with a 32 KiB window, and the
    // level's class in the check bits.
    out[0] = 0x78;
    out[1] = level < 2 ? 0x01 : level < 6 ? 0x5e : level == 6 ? 0x9c : 0xda;
    const std::size_t reopened = reopen(head.bytes.get(), head.size, out + 2);
    if (reopened == 0)
        return zlib_compress(data, size, level);
    std::uint8_t* at = std::copy_n(tail.bytes.get(), tail.size, out + 2 + reopened);
    const std::uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8)
        *at++ = static_cast<std::uint8_t>(adler >> shift);
    joined.size = static_cast<std::size_t>(at - out);
    return joined;
}

void put_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void put_chunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), size);
    put_u32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

std::string png_file(int width, int height, int channels, const Packed& idat) {
    static constexpr std::array<std::uint8_t, 5> COLOUR_TYPE = {0, 0, 4, 2, 6};
    std::string out;
    out.reserve(idat.size + 64 + idat.size / IDAT_CHUNK * 12);
    out.append("\x89PNG\r\n\x1a\n", 8);
    std::array<std::uint8_t, 13> header{};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per sample; compression, filter and interlace methods stay 0
    header[9] = COLOUR_TYPE[channels];
    put_chunk(out, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < idat.size; at += IDAT_CHUNK)
        put_chunk(out, "IDAT", idat.bytes.get() + at, std::min(IDAT_CHUNK, idat.size - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// Compressed on two threads, split at the middle row.
Result<std::string> png_from_filtered(int width,
                                      int height,
                                      int channels,
                                      const std::uint8_t* filtered,
                                      std::size_t size,
                                      int level) {
    const std::size_t pitch = size / static_cast<std::size_t>(height);
    Result<Packed> idat =
        zlib_compress_halves(filtered, size, pitch * static_cast<std::size_t>(height / 2), level);
    if (!idat.ok())
        return Failure{idat.error()};
    return png_file(width, height, channels, idat.value());
}

struct Trial {
    std::size_t raw = 0;
    std::size_t packed = 0;
};

// Size of the sample rows under one plan, filtered and compressed.
Result<Trial> trial_size(const PixelRows& pixels, FilterPlan plan) {
    std::vector<std::uint8_t> filtered;
    if (pixels.height < 4 * SAMPLE_PERIOD) {
        filter_rows(pixels, plan, 0, pixels.height, filtered);
    } else {
        for (int y = 0; y + SAMPLE_BAND <= pixels.height; y += SAMPLE_PERIOD)
            filter_rows(pixels, plan, y, SAMPLE_BAND, filtered);
    }
    Result<Packed> packed = zlib_compress(filtered.data(), filtered.size(), TRIAL_LEVEL);
    if (!packed.ok())
        return Failure{packed.error()};
    return Trial{filtered.size(), packed.value().size};
}

Status check_layout(const std::uint8_t* data, int width, int height, int channels) {
    if (!data || width < 1 || height < 1)
        return Failure{"empty picture"};
    if (channels < 1 || channels > 4)
        return Failure{"unsupported number of channels: " + std::to_string(channels)};
    return Done{};
}

// True when every pixel passes `test` (given the pixel's first sample); stops at the first
// that fails, which in a colour picture comes early.
template <typename Test>
bool every_pixel(PngRows& rows, Test test) {
    const std::size_t length = static_cast<std::size_t>(rows.width()) * rows.channels();
    for (int y = 0; y < rows.height(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t at = 0; at < length; at += rows.channels())
            if (!test(row + at))
                return false;
    }
    return true;
}

}  // namespace

PngRows::PngRows(int width, int height, int channels)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), channels_(std::max(channels, 0)) {
    bytes_.reset(new std::uint8_t[size()]);
}

int PngRows::drop_redundant_channels() {
    const int old_channels = channels_;
    const bool alpha = old_channels == 2 || old_channels == 4;
    const int colour = alpha ? old_channels - 1 : old_channels;
    const bool keep_alpha =
        alpha && !every_pixel(*this, [&](const std::uint8_t* p) { return p[colour] == 255; });
    const bool grey = colour == 3 && every_pixel(*this, [](const std::uint8_t* p) {
                          return p[0] == p[1] && p[1] == p[2];
                      });
    const int kept_colour = grey ? 1 : colour;
    const int kept = kept_colour + (keep_alpha ? 1 : 0);
    if (kept == old_channels)
        return old_channels;
    // Row by row from the top, each into fewer bytes than it had: nothing is overwritten before
    // it is read.
    const std::size_t old_pitch = pitch();
    channels_ = kept;
    const std::size_t new_pitch = pitch();
    for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
        const std::uint8_t* from = bytes_.get() + y * old_pitch + 1;
        std::uint8_t* to = bytes_.get() + y * new_pitch + 1;
        for (int x = 0; x < width_; ++x, from += old_channels, to += kept) {
            std::array<std::uint8_t, 4> pixel{};
            std::copy_n(from, old_channels, pixel.begin());
            std::copy_n(pixel.begin(), kept_colour, to);
            if (keep_alpha)
                to[kept_colour] = pixel[colour];
        }
    }
    return kept;
}

Result<std::string> encode_png(const PixelRows& pixels, FilterPlan plan, int level) {
    const Status layout = check_layout(pixels.data, pixels.width, pixels.height, pixels.channels);
    if (!layout.ok())
        return Failure{layout.error()};
    std::vector<std::uint8_t> filtered;
    filter_rows(pixels, plan, 0, pixels.height, filtered);
    return png_from_filtered(pixels.width, pixels.height, pixels.channels, filtered.data(),
                             filtered.size(), level);
}

Result<std::string> encode_smallest_png(PngRows rows) {
    const Status layout = check_layout(rows.data(), rows.width(), rows.height(), rows.channels());
    if (!layout.ok())
        return Failure{layout.error()};
    rows.drop_redundant_channels();
    const PixelRows pixels = rows.pixels();

    // The adaptive plan costs most; it gets the helper thread.
    std::array<std::optional<Result<Trial>>, PLANS.size()> trials;
    run_in_parallel(
        [&] {
            trials[0] = trial_size(pixels, PLANS[0]);
            trials[1] = trial_size(pixels, PLANS[1]);
        },
        [&] { trials[2] = trial_size(pixels, PLANS[2]); });
    for (const auto& trial : trials)
        if (!trial->ok())
            return Failure{trial->error()};
    std::array<std::size_t, PLANS.size()> order = {0, 1, 2};
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return trials[a]->value().packed < trials[b]->value().packed;
    });
    const Trial& best = trials[order[0]]->value();
    const int level =
        best.packed * 100 >= best.raw * PHOTO_PERCENT ? PNG_PHOTO_DEFLATE_LEVEL : PNG_DEFLATE_LEVEL;
    // Not at the photographs' level: there the close plans are the average filter and the
    // per-row choice, which mostly picks the average filter too; in full they came out within
    // 0.01 % of each other, and a second compression at that level doubled the encoding time.
    const bool close = level == PNG_DEFLATE_LEVEL &&
                       trials[order[1]]->value().packed * 1000 <= best.packed * CLOSE_PERMILLE;

    // The runner-up, when there is one, is filtered into a copy, then the best plan in place;
    // each its two halves at once.
    const int middle = rows.height() / 2;
    std::vector<std::uint8_t> runner_up;
    if (close) {
        std::vector<std::uint8_t> lower;
        run_in_parallel(
            [&] { filter_rows(pixels, PLANS[order[1]], 0, middle, runner_up); },
            [&] { filter_rows(pixels, PLANS[order[1]], middle, pixels.height - middle, lower); });
        runner_up.insert(runner_up.end(), lower.begin(), lower.end());
    }
    std::vector<std::uint8_t> boundary;
    if (middle > 0)
        boundary.assign(pixels.row(middle - 1), pixels.row(middle - 1) + pixels.stride());
    run_in_parallel(
        [&] {
            filter_in_place(rows.data(), rows.width(), rows.channels(), middle,
                            rows.height() - middle, boundary.data(), PLANS[order[0]]);
        },
        [&] {
            filter_in_place(rows.data(), rows.width(), rows.channels(), 0, middle, nullptr,
                            PLANS[order[0]]);
        });

    std::optional<Result<std::string>> first = png_from_filtered(
        rows.width(), rows.height(), rows.channels(), rows.data(), rows.size(), level);
    std::optional<Result<std::string>> second;
    if (close) {
        second = png_from_filtered(rows.width(), rows.height(), rows.channels(), runner_up.data(),
                                   runner_up.size(), level);
    }
    if (!second || !second->ok())
        return *std::move(first);
    if (!first->ok())
        return *std::move(second);
    return second->value().size() < first->value().size() ? *std::move(second) : *std::move(first);
}

}  // namespace snip::local
