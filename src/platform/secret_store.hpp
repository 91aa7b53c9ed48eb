#pragma once
// The desktop's keyring: a small secret kept per account under the user's login
// (the sign-in's renewal token), so a later run can renew the sign-in without asking
// the user again. Secrets never go to plain files or the log. On this platform the
// keyring is the session bus's Secret Service; a desktop without one has no keyring,
// and every call fails with a text that says so.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The account's secret, or nullopt when none is kept.
    virtual base::Result<std::optional<std::string>> read(std::string_view account) = 0;
    // Keeps `secret` for the account in place of any earlier one.
    virtual base::Status write(std::string_view account, std::string_view secret) = 0;
    // Forgets the account's secret; having none is not a failure.
    virtual base::Status erase(std::string_view account) = 0;
};

// The Secret Service of the session bus; `label` names the program's items in the
// keyring's own window.
std::shared_ptr<SecretStore> desktop_secret_store(std::string label);

// A keyring in memory, for tests and the simulated desktop. `available` false makes it
// behave like a desktop without a keyring.
class MemorySecretStore final : public SecretStore {
public:
    explicit MemorySecretStore(bool available = true) : available_(available) {}
    base::Result<std::optional<std::string>> read(std::string_view account) override;
    base::Status write(std::string_view account, std::string_view secret) override;
    base::Status erase(std::string_view account) override;

private:
    std::mutex mutex_;
    bool available_;
    std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace platform
