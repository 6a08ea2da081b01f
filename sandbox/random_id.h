// Unguessable identifiers from OpenSSL's random generator: session cookies, uploads, tasks, salts.
#pragma once

#include <cstddef>
#include <string>

namespace sandbox {

// `bytes` random bytes as lower-case hex. Throws std::runtime_error when the generator fails,
// which only happens on a broken system: no identifier is ever made from weaker randomness.
std::string random_hex(std::size_t bytes);

// True for a text that random_hex(bytes) could have made.
bool is_random_hex(const std::string& text, std::size_t bytes);

}  // namespace sandbox
