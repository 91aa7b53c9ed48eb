/*
 * Signs a package with throwaway test keys and checks that the update verifier accepts genuine
 * signatures and answers altered input with the expected error. Two tests hand the package over as
 * a string; the last writes it to disk and goes through the file variant, which also takes a size
 * limit. The refusal table starts from one good key and signature and spoils the package, the
 * signature or the key.
 */
#include "platform/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/base64.hpp"
#include "support/minisign_signer.hpp"

namespace {

using testing_support::TestSigner;

// The string is built from a C literal, which would end at a NUL, so the binary bytes start at 1.
const std::string kPackage = "installer bytes \x01\x02\x03";

TEST(Minisign, BothAlgorithmsVerify) {
    const TestSigner signer;
    for (const bool prehashed : {true, false}) {
        EXPECT_TRUE(platform::verify_update_signature(kPackage, signer.signature_text(kPackage, prehashed),
                                                      signer.public_key_text()))
            << prehashed;
    }
}

TEST(Minisign, EveryRefusalNamesItsCause) {
    const TestSigner signer;
    TestSigner other;
    const std::string good_key = signer.public_key_text();
    const std::string good_signature = signer.signature_text(kPackage, true);

    // Same key id as the trusted key, so only the Ed25519 check can tell them apart.
    std::memcpy(other.key_id, signer.key_id, sizeof other.key_id);
    // This is the signature file before base64 encoding, so the table encodes it again. Both words
    // have 9 letters, so one letter of the trusted comment changes while the length and the line
    // layout stay as they were.
    std::string forged_comment = signer.signature_file(kPackage, true);
    forged_comment.replace(forged_comment.find("timestamp"), 9, "timestamq");

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string key;
        std::string_view expected;
    };
    // "Zh==" holds one byte: Z is 011001 and h is 100001, so the byte is 01100110 and the four
    // bits left over are 0001. They must be zero, as in "Zg==", for the text to count as valid
    // base64.
    const Case cases[] = {
        {"tampered package", kPackage + "!", good_signature, good_key, platform::kSignatureVerificationFailed},
        {"tampered legacy package", kPackage + "!", signer.signature_text(kPackage, false), good_key,
         platform::kSignatureVerificationFailed},
        {"another signer", kPackage, TestSigner().signature_text(kPackage, true), good_key,
         platform::kSignatureVerificationFailed},
        {"another signer, same key id", kPackage, other.signature_text(kPackage, true), good_key,
         platform::kSignatureVerificationFailed},
        {"forged trusted comment", kPackage, base::base64_encode(forged_comment), good_key,
         platform::kSignatureVerificationFailed},
        {"key not base64", kPackage, good_signature, "not base64!", platform::kInvalidSignatureEncoding},
        {"key with stray bits", kPackage, good_signature, "Zh==", platform::kInvalidSignatureEncoding},
        {"key not a key file", kPackage, good_signature, base::base64_encode("hello\nworld\n"),
         platform::kInvalidSignaturePublicKey},
        {"signature not base64", kPackage, "####", good_key, platform::kInvalidSignatureEncoding},
        {"signature not a signature file", kPackage, base::base64_encode("untrusted comment: x\n"), good_key,
         platform::kInvalidSignatureEncoding},
        {"both bad: the key is reported", kPackage, "####", base::base64_encode("nonsense"),
         platform::kInvalidSignaturePublicKey},
    };
    for (const Case& c : cases) {
        const auto result = platform::verify_update_signature(c.data, c.signature, c.key);
        // Stops the test at the first accepted row, because there is no error to read from a
        // success.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST(Minisign, FileCheckStreamsLargePackagesAndHonoursTheLimit) {
    const TestSigner signer;
    const auto folder = std::filesystem::temp_directory_path() / ("minisign-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "package.bin";
    std::string package(300'000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 after the cast. Blocks read twice or out of order would thus change
    // the content.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + i / 251);
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // verifier opens the file.
    std::ofstream(file, std::ios::binary) << package;

    for (const bool prehashed : {true, false}) {
        const std::string signature = signer.signature_text(package, prehashed);
        EXPECT_TRUE(platform::verify_update_signature_file(file, signature, signer.public_key_text(), 1 << 20))
            << prehashed;
        const auto limited = platform::verify_update_signature_file(file, signature, signer.public_key_text(), 1000);
        ASSERT_FALSE(limited.has_value());
        EXPECT_EQ(limited.error(), "Update package exceeds the size limit");
    }
    // Here the file stays as it was and the signature belongs to a package one byte longer.
    const auto tampered = platform::verify_update_signature_file(file, signer.signature_text(package + "x", true),
                                                                 signer.public_key_text(), 1 << 20);
    ASSERT_FALSE(tampered.has_value());
    EXPECT_EQ(tampered.error(), platform::kSignatureVerificationFailed);
    const auto missing = platform::verify_update_signature_file(folder / "absent", signer.signature_text(package, true),
                                                                signer.public_key_text(), 1 << 20);
    ASSERT_FALSE(missing.has_value());
    // An unreadable file must not be reported as a bad signature.
    EXPECT_NE(missing.error(), platform::kSignatureVerificationFailed);
    std::filesystem::remove_all(folder);
}

}  // namespace
