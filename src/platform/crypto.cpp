#include "platform/crypto.hpp"

#include <sodium.h>

// libsodium, which also checks the updates' signatures, is already loaded; OpenSSL's
// libcrypto would be one more large library to resolve at every start, for one function.
namespace platform {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

base::Result<std::vector<unsigned char>> secure_random_bytes(std::size_t count) {
    // The generator reads the kernel's (getrandom); it can only be missing if libsodium
    // could not start at all.
    if (!sodium_ready()) return base::fail("the random generator failed: libsodium could not start");
    std::vector<unsigned char> bytes(count);
    // An empty vector's buffer is null, and the generator declares its buffer non-null.
    if (!bytes.empty()) randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace platform
