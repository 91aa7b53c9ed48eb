#pragma once
// SHA-256 (FIPS 180-4), for the script hashes a content-security policy names.
// Kept in-house so the build needs no crypto library for one digest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace base {

using Sha256Digest = std::array<unsigned char, 32>;

// Feed bytes in any number of pieces, then take the digest once.
class Sha256 {
public:
    Sha256();
    void update(std::span<const unsigned char> bytes);
    void update(std::string_view bytes);
    // Pads and finishes; the object must not be fed again afterwards.
    Sha256Digest finish();

private:
    void compress_block(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

Sha256Digest sha256(std::span<const unsigned char> bytes);
Sha256Digest sha256(std::string_view bytes);

}  // namespace base
