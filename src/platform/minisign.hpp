#pragma once
// Checks update packages against the minisign public key the program ships with.
// Both minisign algorithms are accepted: "ED" signs a BLAKE2b-512 digest of the
// package, legacy "Ed" signs the package bytes themselves.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

inline constexpr std::string_view kInvalidSignatureEncoding = "Invalid signature encoding";
inline constexpr std::string_view kInvalidSignaturePublicKey = "Invalid signature public key";
inline constexpr std::string_view kSignatureVerificationFailed = "Signature verification failed";

// `signature_text` and `public_key_text` are the Base64 text of a minisign
// signature file and public key file. The key is checked before the signature,
// so when both are bad the key's failure is reported. Errors are exactly one of
// the three texts above.
base::Status verify_update_signature(std::string_view data, std::string_view signature_text,
                                     std::string_view public_key_text);

// The same check over a file, read in chunks for "ED" signatures so a large
// package never sits in memory whole. A legacy "Ed" signature needs the whole
// message, so the file is read into memory, refused beyond `max_bytes`.
// A file that cannot be read answers the operating system's text.
base::Status verify_update_signature_file(const std::filesystem::path& file, std::string_view signature_text,
                                          std::string_view public_key_text, std::uint64_t max_bytes);

// The same check over the whole content of an open file, read from offset 0
// without moving its offset: what is checked is what that descriptor holds.
base::Status verify_update_signature_fd(int fd, std::string_view signature_text, std::string_view public_key_text,
                                        std::uint64_t max_bytes);

}  // namespace platform
