// Preparing a picture before upload: downscaling in place, the cost estimate in the debug log,
// and the MD5 fingerprint that keys the result cache. libvips does the picture work.
//
// The functions run on worker threads and never fail to their caller: a failure gives an
// absent or zero result and one debug line ("Resize error:", "Estimate token error:",
// "Hash error:"). Each ends its thread's libvips state itself (vips_thread_shutdown), so the
// threads that call them need no clean-up of their own.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace snip::local {

inline constexpr int MAX_SIDE = 1500;
// Pictures above this are refused before any pixel is decoded: whatever a user snips, picks or
// pastes stays far below it.
inline constexpr long long MAX_PICTURE_PIXELS = 178'956'970;

// Sets libvips up; call once on the main thread, before any thread that uses these functions
// starts (main mode does it just after the window's first frame).
// False when libvips can't start (every picture operation then fails with its debug line).
bool init_pictures(const char* argv0);

// Shrinks a PNG or JPEG whose longer side exceeds `max_side` so that it fits, and rewrites the
// file as PNG under the same name. Other files, and pictures that fit, are left untouched.
void resize_image(const std::string& path, int max_side = MAX_SIDE);

// Tokens and cost (đồng, one decimal) the service would charge for the picture; (0, 0) when
// it is no picture.
std::pair<long long, double> estimate_tokens(const std::string& image_path);

// MD5 of the file's bytes as 32 lower-case hex digits.
std::optional<std::string> hash_image(const std::string& path);

}  // namespace snip::local
