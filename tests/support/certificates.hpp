#pragma once
// Certificates for the local HTTPS servers the tests run (see make_certificates.sh).
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// Extended key usages of the certificates of a chain ("clientAuth", say); none when empty.
struct ChainPurposes {
    std::string server;
    // Empty: the authority signs the server's certificate itself. "none": an intermediate
    // authority without an extended key usage signs it.
    std::string intermediate;
    std::string root;
};

// Makes ca.pem and server.pem (with their keys) in `folder`; false when openssl failed.
inline bool make_certificates(const std::filesystem::path& folder, const ChainPurposes& purposes) {
    const std::filesystem::path script = std::filesystem::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "make_certificates.sh";
    const std::string command = "bash '" + script.string() + "' '" + folder.string() + "' '" + purposes.server + "' '" +
                                purposes.intermediate + "' '" + purposes.root + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// `key_usage` is the server certificate's extended key usage; none when empty.
inline bool make_certificates(const std::filesystem::path& folder, const std::string& key_usage = {}) {
    return make_certificates(folder, ChainPurposes{key_usage, {}, {}});
}

}  // namespace testing_support
