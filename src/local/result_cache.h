// The cache of recognised texts, keyed by the fingerprint of a prepared picture, kept in
// CACHE_FILE between runs. The caller owns the map: it reads a fresh copy per upload and writes
// it back whole. Keys keep the order in which they were first added. The file is readable by the
// user only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace snip::local {

using Cache = nlohmann::ordered_map<std::string, std::string>;

inline constexpr const char* CACHE_FILE_NAME = ".mirelo_ocr_cache.json";

// ~/.mirelo_ocr_cache.json, looked up at each call.
std::string CACHE_FILE();

// The cache in the file; empty when the file is missing, unreadable, not JSON or not an object.
// Members whose value is not a text are left out. Writes no debug line.
Cache get_cache();

// Replaces the file with the whole map: every writer of the process in turn, each write
// complete or not at all. A failure writes "Cache save error:" and leaves the earlier file.
void save_cache(const Cache& cache);

// The file's exact bytes: indent 2, UTF-8 as is, no line end; "{}" for an empty map.
std::string cache_file_text(const Cache& cache);

}  // namespace snip::local
