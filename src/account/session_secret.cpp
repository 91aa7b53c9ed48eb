/*
 * Keeps, reads and forgets one secret per account in the platform's secret store. Each command
 * passes the same two gates in the same order: keyring_for checks the calling window and finds the
 * store, then validate_account_uid checks the uid, and the first failure ends the call with its
 * text. The store is addressed with the uid the validator answers, not the one passed in, so all
 * three commands must use that value to meet the same entry.
 */
#include "account/session_secret.hpp"

#include "account/purge.hpp"
#include "platform/secret_store.hpp"
#include "shell/app.hpp"

namespace account {
namespace {

base::Result<std::shared_ptr<platform::SecretStore>> keyring_for(const shell::App& app, const std::string& caller,
                                                                 std::string_view command) {
    if (caller != "main") return base::fail(std::string(command) + " is not available to this window");
    auto store = app.try_state<platform::SecretStore>();
    if (!store) return base::fail("no keyring is available on this desktop");
    return store;
}

}  // namespace

base::Result<base::Json> read_session_secret(const shell::App& app, const std::string& caller, const std::string& uid) {
    auto store = keyring_for(app, caller, "read_session_secret");
    if (!store) return base::fail(store.error());
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    auto kept = (*store)->read(*valid);
    if (!kept) return base::fail(kept.error());
    // A failed read was answered above, so an empty value here means that nothing is kept, which
    // is null and not an error.
    if (!*kept) return base::Json(nullptr);
    return base::Json(**kept);
}

base::Status store_session_secret(const shell::App& app, const std::string& caller, const std::string& uid,
                                  const std::string& secret) {
    auto store = keyring_for(app, caller, "store_session_secret");
    if (!store) return base::fail(store.error());
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    // Exactly 8192 bytes still pass.
    if (secret.empty() || secret.size() > kMaxSessionSecretBytes) return base::fail("Invalid session secret");
    return (*store)->write(*valid, secret);
}

base::Status delete_session_secret(const shell::App& app, const std::string& caller, const std::string& uid) {
    auto store = keyring_for(app, caller, "delete_session_secret");
    if (!store) return base::fail(store.error());
    auto valid = validate_account_uid(uid);
    if (!valid) return base::fail(valid.error());
    return (*store)->erase(*valid);
}

}  // namespace account
