// The JSON of the cache file, read and written in one pass: a file of years of snips (100,000
// members, tens of MiB) must not cost more than a glance per upload. The reader accepts exactly
// the JSON that nlohmann::json accepts and merges repeated keys as its ordered object does.
#pragma once

#include <string>
#include <string_view>

#include "local/result_cache.h"

namespace snip::local {

// The members of the top-level object whose value is a text, in the order in which each key
// first appears, each with the value it was given last (a later value that is no text drops
// the member). Anything but one complete object, invalid UTF-8 included, gives an empty map.
// Nested values are checked and skipped with one bit of memory per level of nesting.
Cache parse_cache_text(std::string_view text);

// Appends `text` as a JSON string: UTF-8 as it is, the short escapes, \u00xx for other control
// characters; a byte that is not valid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace snip::local
