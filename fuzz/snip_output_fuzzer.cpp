// The snip child's end as the launcher reads it: exit code, standard output, standard error.
// Input: 4 bytes of exit code (little-endian), 2 bytes of output length, the output, then the
// rest as standard error. The scratch folder is the working folder and holds "shot.png", so an
// output naming it is a captured picture.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scratch.h"
#include "snip/launcher.h"

using namespace snip::overlay;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& folder = snip::fuzz::scratch_folder();
    if (::chdir(folder.c_str()) != 0)
        std::abort();
    snip::fuzz::write_file(folder + "/shot.png", reinterpret_cast<const std::uint8_t*>("png"), 3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6)
        return -1;
    const std::uint32_t raw_code = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                   std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
    const int exit_code = static_cast<int>(raw_code);
    std::size_t output_size = std::size_t(data[4]) | std::size_t(data[5]) << 8;
    data += 6;
    size -= 6;
    if (output_size > size)
        output_size = size;
    const std::string output(reinterpret_cast<const char*>(data), output_size);
    const std::string errors(reinterpret_cast<const char*>(data) + output_size, size - output_size);

    const SnipResult result = read_snip_output(exit_code, output, errors);
    // Exactly one of a path and a failure, and a path only from a child that succeeded.
    if (result.ok() == result.path.empty() || (result.ok() && exit_code != 0))
        std::abort();
    return 0;
}
