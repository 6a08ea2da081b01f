// A recognised text made plain, as the copy of plain text does. Whatever the text, the result
// grows at most linearly with it (nested lists are indented only so far).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local/plain_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view markdown(reinterpret_cast<const char*>(data), size);
    if (snip::local::plain_text_from_markdown(markdown).size() > 20 * size + 16)
        std::abort();
    return 0;
}
