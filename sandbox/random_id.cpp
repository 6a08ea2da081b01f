/*
 * Writes bytes from OpenSSL's generator as lower-case hex and checks text for that same form.
 */
#include "random_id.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace sandbox {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("OpenSSL's random generator failed");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char b : raw) {
        // High half first: the byte 0x3f becomes "3f".
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

bool is_random_hex(const std::string& text, std::size_t bytes) {
    // Sixteen bytes need exactly 32 characters; upper-case hex is turned down, since random_hex
    // never writes it.
    if (text.size() != bytes * 2)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace sandbox
