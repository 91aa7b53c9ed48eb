/*
 * Hashes input of any length in 64-byte blocks. update cuts what it is given into blocks and
 * passes each to compress_block, which folds it into state_; a remainder shorter than a block
 * waits in pending_ for the next call. finish sends its padding through update too, so it alters
 * the running state and yields a correct digest only once per object. The sha256 functions wrap a
 * fresh object for input that is already whole.
 */
#include "base/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace base {
namespace {

constexpr std::array<std::uint32_t, 64> kRound{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialState{
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Assembles the word by shifts, so the result does not depend on the machine's byte order or the
// pointer's alignment: bytes 61 62 63 80 give 0x61626380.
std::uint32_t load_big_endian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

Sha256::Sha256() : state_(kInitialState) {}

void Sha256::compress_block(const unsigned char* block) {
    std::array<std::uint32_t, 64> w;
    for (std::size_t i = 0; i < 16; ++i) w[i] = load_big_endian(block + 4 * i);
    // Each new word draws on those 16, 15, 7 and 2 places before it, so the schedule must be
    // filled in ascending order. The sums wrap modulo 2^32, as the algorithm requires.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    // Copies, not references: state_ must keep its old values until the rounds end, when they are
    // added to the result.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choose + kRound[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The shift runs from h down to a so that each variable takes its neighbour's value from
        // before this round.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::update(std::span<const unsigned char> bytes) {
    // An empty span may carry a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (bytes.empty()) return;
    total_bytes_ += bytes.size();
    // Older bytes must be hashed first, so a waiting partial block is topped up before anything
    // else. With 60 pending and 10 new bytes, 4 complete the block and 6 go on to the code below.
    if (pending_size_ > 0) {
        const std::size_t take = std::min(bytes.size(), pending_.size() - pending_size_);
        std::memcpy(pending_.data() + pending_size_, bytes.data(), take);
        pending_size_ += take;
        bytes = bytes.subspan(take);
        if (pending_size_ < pending_.size()) return;
        compress_block(pending_.data());
        pending_size_ = 0;
    }
    while (bytes.size() >= 64) {
        compress_block(bytes.data());
        bytes = bytes.subspan(64);
    }
    // Nothing is pending at this point, so the tail, at most 63 bytes, goes to the start of the
    // buffer.
    if (!bytes.empty()) {
        std::memcpy(pending_.data(), bytes.data(), bytes.size());
        pending_size_ = bytes.size();
    }
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
    // Taken before the padding goes through update, which would count it as message bytes.
    const std::uint64_t bit_length = total_bytes_ * 8;
    // A 0x80 marker, zeros up to 56 mod 64, then the message length in bits.
    std::array<unsigned char, 72> padding{};
    padding[0] = 0x80;
    // The count includes the marker byte. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one
    // block; with 60 it is 60, since the length no longer fits and a second block is needed. The
    // largest case, 56 pending, gives 64 + 8 = 72, the size of the array.
    const std::size_t zeros = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (std::size_t i = 0; i < 8; ++i) {
        padding[zeros + i] = static_cast<unsigned char>(bit_length >> (56 - 8 * i));
    }
    update(std::span<const unsigned char>(padding.data(), zeros + 8));

    Sha256Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<unsigned char>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(state_[i]);
    }
    return digest;
}

Sha256Digest sha256(std::span<const unsigned char> bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

}  // namespace base
