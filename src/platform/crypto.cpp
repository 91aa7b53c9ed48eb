#include "platform/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace platform {

base::Result<std::vector<unsigned char>> secure_random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (count > static_cast<std::size_t>(INT_MAX)) return base::fail("too many random bytes requested");
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return base::fail(std::string("the random generator failed: ") + text);
    }
    return bytes;
}

std::array<unsigned char, 32> sha256_digest(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // One-shot EVP digest of a fixed algorithm cannot fail short of memory exhaustion.
    (void)EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

}  // namespace platform
