// A private scratch folder for the fuzz targets whose decoders read files: made once per process,
// in memory-backed storage when the machine has some, and removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace snip::fuzz {

const std::string& scratch_folder();

// Replaces the file with exactly these bytes; aborts when it can't, since every later result of
// the run would then be meaningless.
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace snip::fuzz
