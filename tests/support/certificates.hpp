#pragma once
// Certificates for the local HTTPS servers the tests run (see make_certificates.sh).
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// Makes ca.pem and server.pem (with their keys) in `folder`; false when openssl failed.
// `key_usage` is the server certificate's extended key usage ("clientAuth", say); none
// when empty.
inline bool make_certificates(const std::filesystem::path& folder, const std::string& key_usage = {}) {
    const std::filesystem::path script = std::filesystem::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "make_certificates.sh";
    const std::string command =
        "bash '" + script.string() + "' '" + folder.string() + "' '" + key_usage + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace testing_support
