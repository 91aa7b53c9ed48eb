/*
 * Makes a fresh Ed25519 key pair and key id with libsodium and writes public keys and signatures
 * in the minisign file layout. The key id goes into both files, which is how a verifier pairs
 * them. The *_text() methods wrap the whole file in Base64 once more.
 */
#pragma once
// A throwaway minisign signer for tests: key and signature files as Base64 text,
// the form in which the update manifest carries them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace testing_support {

inline std::string signer_bytes(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

struct TestSigner {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    unsigned char key_id[8];

    // sodium_init() comes before the key and random calls; it returns 1 when already initialised,
    // so later signers in the same process pass as well.
    TestSigner() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key, secret_key);
        randombytes_buf(key_id, sizeof key_id);
    }

    std::string public_key_file() const {
        // The encoded part is 2 + 8 + 32 = 42 bytes: algorithm, key id, key.
        return "untrusted comment: minisign public key\n" +
               base::base64_encode("Ed" + signer_bytes(key_id, 8) + signer_bytes(public_key, sizeof public_key)) + "\n";
    }
    std::string public_key_text() const { return base::base64_encode(public_key_file()); }

    std::string detached(std::string_view message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key);
        return signer_bytes(signature, sizeof signature);
    }

    std::string signature_file(std::string_view data, bool prehashed,
                               const std::string& trusted = "timestamp:1700000000\tfile:package.bin") const {
        std::string message(data);
        // A prehashed signature covers the 64-byte BLAKE2b digest instead of the data, and its tag
        // changes from "Ed" to "ED" to say so.
        if (prehashed) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message = signer_bytes(digest, sizeof digest);
        }
        const std::string signature = detached(message);
        // The second signature covers the raw 64 signature bytes followed by the trusted comment,
        // so changing either one breaks it.
        return "untrusted comment: signature from minisign secret key\n" +
               base::base64_encode(std::string(prehashed ? "ED" : "Ed") + signer_bytes(key_id, 8) + signature) +
               "\ntrusted comment: " + trusted + "\n" + base::base64_encode(detached(signature + trusted)) + "\n";
    }
    std::string signature_text(std::string_view data, bool prehashed = true) const {
        return base::base64_encode(signature_file(data, prehashed));
    }
};


}  // namespace testing_support
