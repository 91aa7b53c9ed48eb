#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace {

std::string hex(const base::Sha256Digest& digest) {
    std::string text;
    for (const unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Bytes that are not all alike, so a misplaced word shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return bytes;
}

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(base::sha256(c.input)), c.digest) << c.input.size() << " bytes";
    }
}

// The padding takes one block or two depending on how much of the last block
// is used; these sizes sit on both sides of each edge.
TEST(Sha256, SizesAroundTheBlockEdges) {
    struct Case {
        std::size_t size;
        std::string_view digest;
    };
    const Case cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(base::sha256(pattern(c.size))), c.digest) << c.size << " bytes";
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    const std::string input = pattern(1000);
    const std::string whole = hex(base::sha256(input));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                                    std::size_t{65}, std::size_t{200}}) {
        base::Sha256 hasher;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            hasher.update(std::string_view(input).substr(at, piece));
        }
        EXPECT_EQ(hex(hasher.finish()), whole) << "pieces of " << piece;
    }
}

// An empty piece may come with a null pointer (a default span or string_view); it
// changes nothing, whether or not part of a block is waiting.
TEST(Sha256, EmptyPiecesChangeNothing) {
    const std::string input = pattern(70);
    base::Sha256 hasher;
    hasher.update(std::span<const unsigned char>{});
    hasher.update(std::string_view(input).substr(0, 10));
    hasher.update(std::span<const unsigned char>{});
    hasher.update(std::string_view{});
    hasher.update(std::string_view(input).substr(10));
    hasher.update(std::string_view{});
    EXPECT_EQ(hex(hasher.finish()), hex(base::sha256(input)));
}

}  // namespace
