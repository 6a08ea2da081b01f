#include <charconv>
#include <string>

#include "base/debug_log.h"
#include "local/picture_file.h"
#include "local/pictures.h"

namespace snip::local {
namespace {

constexpr double TOKENS_PER_TILE = 85;  // per 256 × 256 pixels, fractions of a tile counted
constexpr double PROMPT_TOKENS = 50;

// One decimal, rounded as printf does, with a point whatever the locale (a Qt program runs
// under the user's locale, and Vietnamese writes a comma).
std::string one_decimal(double value) {
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

}  // namespace

std::pair<long long, double> estimate_tokens(const std::string& image_path) {
    const VipsThreadScope vips_thread;
    try {
        Result<VipsHandle> picture = open_picture(image_path);
        if (!picture.ok()) {
            debug("Estimate token error:", picture.error());
            return {0, 0.0};
        }
        const int width = picture.value()->Xsize;
        const int height = picture.value()->Ysize;
        const double image_tokens = (width / 256.0) * (height / 256.0) * TOKENS_PER_TILE;
        const auto total = static_cast<long long>(image_tokens + PROMPT_TOKENS);
        const std::string cost_text = one_decimal(total * 0.00015 * 25000 / 1000);
        double cost = 0.0;
        std::from_chars(cost_text.data(), cost_text.data() + cost_text.size(), cost);
        debug("[ESTIMATE] " + base_name(image_path) + " → " + std::to_string(total) +
              " tokens (≈ " + cost_text + "đ) [" + std::to_string(width) + "x" +
              std::to_string(height) + "px]");
        return {total, cost};
    } catch (const std::exception& e) {
        debug("Estimate token error:", e.what());
    } catch (...) {
        debug("Estimate token error:", "unknown failure");
    }
    return {0, 0.0};
}

}  // namespace snip::local
