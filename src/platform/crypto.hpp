#pragma once
// Randomness for secrets the program makes (sign-in states, PKCE verifiers, nonces),
// from libsodium. Their digests are base::sha256.
#include <cstddef>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Bytes from the cryptographically secure generator, seeded by the operating system.
base::Result<std::vector<unsigned char>> secure_random_bytes(std::size_t count);

// libsodium, started once for the whole process (safe from any thread); false when it
// could not start.
bool sodium_ready();

}  // namespace platform
