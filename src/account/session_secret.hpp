#pragma once
// The sign-in's renewal token, kept in the desktop's keyring for the main window, so a
// sign-in remembered from an earlier run can renew its token without asking the user
// again. The token is read back only by the main window and never logged. A desktop
// without a keyring answers every call with an error; the window then asks the user to
// sign in once per run.
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace account {

// The longest renewal token the keyring takes.
inline constexpr std::size_t kMaxSessionSecretBytes = 8192;

// The account's kept token as JSON text, or null when none is kept.
base::Result<base::Json> read_session_secret(const shell::App& app, const std::string& caller, const std::string& uid);
// Keeps the token for the account in place of any earlier one.
base::Status store_session_secret(const shell::App& app, const std::string& caller, const std::string& uid,
                                  const std::string& secret);
// Forgets the account's token (sign-out, or the service ended the sign-in).
base::Status delete_session_secret(const shell::App& app, const std::string& caller, const std::string& uid);

}  // namespace account
