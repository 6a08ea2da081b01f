#include "local/png_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace snip::local {
namespace {

enum FilterType : std::uint8_t { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

std::uint8_t paeth_predictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    if (pb <= pc)
        return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// `up` is the row above, all zeros for the first row; `bpp` the bytes per pixel. The first
// pixel, which has no left neighbour, is done apart so the main loops carry no branch.
void filter_row(FilterType type,
                const std::uint8_t* row,
                const std::uint8_t* up,
                std::size_t length,
                std::size_t bpp,
                std::uint8_t* out) {
    const std::size_t head = std::min(bpp, length);
    switch (type) {
        case NONE:
            std::copy(row, row + length, out);
            break;
        case SUB:
            std::copy(row, row + head, out);
            for (std::size_t i = head; i < length; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            break;
        case UP:
            for (std::size_t i = 0; i < length; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - up[i]);
            break;
        case AVERAGE:
            for (std::size_t i = 0; i < head; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
            for (std::size_t i = head; i < length; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
            break;
        case PAETH:
            for (std::size_t i = 0; i < head; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - up[i]);  // predictor is `up` here
            for (std::size_t i = head; i < length; ++i) {
                out[i] = static_cast<std::uint8_t>(
                    row[i] - paeth_predictor(row[i - bpp], up[i], up[i - bpp]));
            }
            break;
    }
}

// Scores a filtered row by the entropy of its bytes: n·H = n·log2 n − Σ c·log2 c, so the row
// with the largest Σ c·log2 c wins. The table holds c·log2 c in fixed point, which keeps the
// choice, and with it the file's bytes and fingerprint, the same on every machine.
class EntropyScore {
public:
    explicit EntropyScore(std::size_t length) : table_(length + 1) {
        for (std::size_t c = 2; c <= length; ++c) {
            const double value = static_cast<double>(c) * std::log2(static_cast<double>(c));
            table_[c] = static_cast<std::uint64_t>(std::llround(value * 1024.0));
        }
    }
    std::uint64_t operator()(const std::uint8_t* bytes, std::size_t length) const {
        std::array<std::uint32_t, 256> counts{};
        for (std::size_t i = 0; i < length; ++i)
            ++counts[bytes[i]];
        std::uint64_t sum = 0;
        for (std::uint32_t c : counts)
            sum += table_[c];
        return sum;
    }

private:
    std::vector<std::uint64_t> table_;
};

// Chooses and applies the filter of one row under a plan; the scratch rows serve the adaptive
// choice, the zero row stands in above the first row.
class RowFilter {
public:
    RowFilter(std::size_t length, std::size_t bpp, FilterPlan plan)
        : length_(length), bpp_(bpp), plan_(plan), zero_row_(length, 0) {
        if (plan == FilterPlan::Adaptive) {
            for (auto& buffer : trial_)
                buffer.resize(length);
            score_.emplace(length);
        }
    }

    // Writes the filter-type byte and the filtered row to `out` (length + 1 bytes).
    void operator()(const std::uint8_t* row, const std::uint8_t* up, std::uint8_t* out) {
        if (!up)
            up = zero_row_.data();
        if (plan_ != FilterPlan::Adaptive) {
            const FilterType type = plan_ == FilterPlan::None ? NONE : AVERAGE;
            out[0] = type;
            filter_row(type, row, up, length_, bpp_, out + 1);
            return;
        }
        int best = NONE;
        std::uint64_t best_score = 0;
        for (int type = NONE; type <= PAETH; ++type) {
            filter_row(static_cast<FilterType>(type), row, up, length_, bpp_, trial_[type].data());
            const std::uint64_t s = (*score_)(trial_[type].data(), length_);
            if (type == NONE || s > best_score) {
                best = type;
                best_score = s;
            }
        }
        out[0] = static_cast<std::uint8_t>(best);
        std::copy(trial_[best].begin(), trial_[best].end(), out + 1);
    }

private:
    std::size_t length_;
    std::size_t bpp_;
    FilterPlan plan_;
    std::vector<std::uint8_t> zero_row_;
    std::array<std::vector<std::uint8_t>, 5> trial_;
    std::optional<EntropyScore> score_;
};

}  // namespace

void filter_rows(const PixelRows& pixels,
                 FilterPlan plan,
                 int first,
                 int count,
                 std::vector<std::uint8_t>& out) {
    const std::size_t length = pixels.stride();
    RowFilter filter(length, static_cast<std::size_t>(pixels.channels), plan);
    std::size_t at = out.size();
    out.resize(at + (length + 1) * static_cast<std::size_t>(count));
    for (int y = first; y < first + count; ++y, at += length + 1)
        filter(pixels.row(y), y > 0 ? pixels.row(y - 1) : nullptr, out.data() + at);
}

void filter_in_place(std::uint8_t* buffer,
                     int width,
                     int channels,
                     int first,
                     int count,
                     const std::uint8_t* above,
                     FilterPlan plan) {
    const std::size_t length = static_cast<std::size_t>(width) * channels;
    const std::size_t pitch = length + 1;
    RowFilter filter(length, static_cast<std::size_t>(channels), plan);
    std::vector<std::uint8_t> filtered(pitch);
    for (int y = first + count - 1; y >= first; --y) {
        std::uint8_t* slot = buffer + pitch * static_cast<std::size_t>(y);
        const std::uint8_t* up = y == 0 ? nullptr : y == first ? above : slot + 1 - pitch;
        filter(slot + 1, up, filtered.data());
        std::copy(filtered.begin(), filtered.end(), slot);
    }
}

void filter_in_place(std::uint8_t* buffer, int width, int height, int channels, FilterPlan plan) {
    filter_in_place(buffer, width, channels, 0, height, nullptr, plan);
}

}  // namespace snip::local
