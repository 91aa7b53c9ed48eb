#pragma once
// Randomness and digests for secrets the program makes (sign-in states, PKCE
// verifiers, nonces), from libsodium.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Bytes from the cryptographically secure generator, seeded by the operating system.
base::Result<std::vector<unsigned char>> secure_random_bytes(std::size_t count);

std::array<unsigned char, 32> sha256_digest(std::string_view bytes);

// libsodium, started once for the whole process (safe from any thread); false when it
// could not start.
bool sodium_ready();

}  // namespace platform
