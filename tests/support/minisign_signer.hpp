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

    TestSigner() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key, secret_key);
        randombytes_buf(key_id, sizeof key_id);
    }
    std::string public_key_text() const {
        return base::base64_encode("untrusted comment: minisign public key\n" +
                                   base::base64_encode("Ed" + signer_bytes(key_id, 8) + signer_bytes(public_key, 32)) + "\n");
    }
    std::string detached(std::string_view message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key);
        return signer_bytes(signature, sizeof signature);
    }
    std::string signature_text(std::string_view data) const {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        const std::string signature = detached(signer_bytes(digest, sizeof digest));
        const std::string trusted = "timestamp:1700000000\tfile:package.bin";
        return base::base64_encode("untrusted comment: signature\n" +
                                   base::base64_encode("ED" + signer_bytes(key_id, 8) + signature) + "\ntrusted comment: " +
                                   trusted + "\n" + base::base64_encode(detached(signature + trusted)) + "\n");
    }
};


}  // namespace testing_support
