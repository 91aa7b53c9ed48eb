/*
 * Decides whether a package carries a valid minisign signature, given its bytes, a path or an open
 * descriptor. Each entry point first has parse_both turn the two Base64 texts into fixed-size keys
 * and signatures, so malformed texts are reported before the package is touched. The signature's
 * algorithm then picks the message, the raw bytes or their BLAKE2b-512 digest, and check requires
 * two Ed25519 signatures to hold. sodium_ready has to succeed before libsodium hashes or verifies
 * anything.
 */
#include "platform/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/unique_fd.hpp"
#include "platform/crypto.hpp"

namespace platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdSize = 8;

struct PublicKey {
    std::array<unsigned char, kKeyIdSize> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// A signature file after decoding. `prehashed` tells which message the first signature covers, and
// `trusted_comment` is held without its prefix because `global_signature` covers only the text
// after it.
struct Signature {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdSize> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The views point into `text`, which must outlive them. A final newline adds no empty line, but an
// empty line in the middle is kept, so line positions stay true: "a\r\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this stop `end + 1` would wrap to 0, remove nothing and repeat the last line
        // forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The second line must decode to exactly 42 bytes: the letters "Ed", 8 bytes of key id and 32 of
// key. Lines after it are ignored.
std::optional<PublicKey> parse_public_key(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
    const auto raw = base::base64_decode(trim(lines[1]));
    // The exact size is what keeps the copies below inside the decoded buffer.
    if (!raw || raw->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed") {
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdSize);
    std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdSize, key.key.size());
    return key;
}

// Expects four lines: the untrusted comment, 74 decoded bytes (2 of algorithm, 8 of key id, 64 of
// signature), the trusted comment and the 64-byte global signature. Lines after these are ignored.
std::optional<Signature> parse_signature(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::nullopt;
    }
    const auto raw = base::base64_decode(trim(lines[1]));
    if (!raw || raw->size() != 2 + kKeyIdSize + crypto_sign_BYTES) return std::nullopt;
    Signature sig;
    // The two algorithms differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm == "ED") {
        sig.prehashed = true;
    } else if (algorithm != "Ed") {
        return std::nullopt;
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, kKeyIdSize);
    std::memcpy(sig.signature.data(), raw->data() + 2 + kKeyIdSize, sig.signature.size());
    // Not trimmed, unlike the Base64 lines: the global signature covers these bytes, and one
    // dropped space would make check fail.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = base::base64_decode(trim(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
    std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
    return sig;
}

struct Parsed {
    PublicKey key;
    Signature signature;
};

// The result owns copies, so the decoded buffers may go when this returns. A key text that is not
// Base64 answers the encoding error, while one that decodes to the wrong layout answers the public
// key error.
base::Result<Parsed> parse_both(std::string_view signature_text, std::string_view public_key_text) {
    const auto key_file = base::base64_decode(public_key_text);
    if (!key_file) return base::fail(std::string(kInvalidSignatureEncoding));
    const auto key = parse_public_key(*key_file);
    if (!key) return base::fail(std::string(kInvalidSignaturePublicKey));
    const auto signature_file = base::base64_decode(signature_text);
    if (!signature_file) return base::fail(std::string(kInvalidSignatureEncoding));
    const auto signature = parse_signature(*signature_file);
    if (!signature) return base::fail(std::string(kInvalidSignatureEncoding));
    return Parsed{*key, *signature};
}

// `message` is the package itself for "Ed" and its BLAKE2b-512 digest for "ED".
base::Status check(const Parsed& parsed, std::string_view message) {
    const auto failed = [] { return base::fail(std::string(kSignatureVerificationFailed)); };
    // The ids only tell which key a signature names; a mismatch ends here, and a match still
    // leaves both verifications to pass.
    if (!sodium_ready() || parsed.signature.key_id != parsed.key.key_id) return failed();
    if (crypto_sign_verify_detached(parsed.signature.signature.data(), bytes_of(message), message.size(),
                                    parsed.key.key.data()) != 0) {
        return failed();
    }
    // The trusted comment is bound to the signature by a second signature over both.
    std::string global_message(reinterpret_cast<const char*>(parsed.signature.signature.data()),
                               parsed.signature.signature.size());
    // The order is part of the format: the 64 signature bytes first, then the comment. A comment
    // of 10 bytes makes a message of 74.
    global_message += parsed.signature.trusted_comment;
    if (crypto_sign_verify_detached(parsed.signature.global_signature.data(), bytes_of(global_message),
                                    global_message.size(), parsed.key.key.data()) != 0) {
        return failed();
    }
    return base::ok();
}

std::string blake2b_512(std::string_view data) {
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    // The null key of length 0 selects unkeyed hashing. The output length (64 bytes) enters
    // BLAKE2b's own parameters, so a shorter digest would be a different hash and not a prefix of
    // this one.
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), bytes_of(data), data.size(),
                       nullptr, 0);
    return digest;
}

std::string os_error_text(int code) { return std::generic_category().message(code); }

}  // namespace

base::Status verify_update_signature(std::string_view data, std::string_view signature_text,
                                     std::string_view public_key_text) {
    const auto parsed = parse_both(signature_text, public_key_text);
    if (!parsed) return base::fail(parsed.error());
    if (!sodium_ready()) return base::fail(std::string(kSignatureVerificationFailed));
    // The digest is a temporary that lives until check returns, so the view passed to it stays
    // valid.
    return check(*parsed, parsed->signature.prehashed ? blake2b_512(data) : data);
}

base::Status verify_update_signature_file(const std::filesystem::path& file, std::string_view signature_text,
                                          std::string_view public_key_text, std::uint64_t max_bytes) {
    // Parsed here only so that bad texts are reported ahead of a file that cannot be opened; the
    // descriptor version parses them again for its own use.
    const auto parsed = parse_both(signature_text, public_key_text);
    if (!parsed) return base::fail(parsed.error());
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return base::fail(os_error_text(errno));
    return verify_update_signature_fd(fd.get(), signature_text, public_key_text, max_bytes);
}

base::Status verify_update_signature_fd(int fd, std::string_view signature_text, std::string_view public_key_text,
                                        std::uint64_t max_bytes) {
    const auto parsed = parse_both(signature_text, public_key_text);
    if (!parsed) return base::fail(parsed.error());
    if (!sodium_ready()) return base::fail(std::string(kSignatureVerificationFailed));

    struct stat info {};
    if (::fstat(fd, &info) != 0) return base::fail(os_error_text(errno));
    // Turns down an oversized file before reading any of it. read_at applies the same limit to the
    // bytes really read, which covers a file that grows after this point.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return base::fail("Update package exceeds the size limit");

    // Reads the next chunk at `offset`; 0 at the end.
    std::uint64_t offset = 0;
    // Passing `offset` to pread leaves the descriptor's own position alone. A short read is fine,
    // since `offset` advances by what came. A file of exactly `max_bytes` passes and one byte more
    // fails.
    const auto read_at = [&](char* into, std::size_t size) -> base::Result<std::size_t> {
        for (;;) {
            const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return base::fail(os_error_text(errno));
            offset += static_cast<std::uint64_t>(got);
            if (offset > max_bytes) return base::fail("Update package exceeds the size limit");
            return static_cast<std::size_t>(got);
        }
    };

    if (!parsed->signature.prehashed) {
        // The limit in read_at also bounds this buffer, which never holds more than `max_bytes`.
        std::string whole;
        std::vector<char> chunk(1 << 16);
        for (;;) {
            auto got = read_at(chunk.data(), chunk.size());
            if (!got) return base::fail(got.error());
            if (*got == 0) break;
            whole.append(chunk.data(), *got);
        }
        return check(*parsed, whole);
    }

    crypto_generichash_state state;
    // Unkeyed and 64 bytes long, as in blake2b_512: both must use the same settings, or a package
    // would verify in memory and fail from a file.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    for (;;) {
        auto got = read_at(chunk.data(), chunk.size());
        if (!got) return base::fail(got.error());
        if (*got == 0) break;
        // Only the first `*got` bytes are fresh; the rest of the chunk may still hold the previous
        // read.
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()), *got);
    }
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
    return check(*parsed, digest);
}

}  // namespace platform
