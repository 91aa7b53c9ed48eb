/*
 * Keeps one secret per account behind the SecretStore interface, either in the desktop keyring
 * through libsecret or in memory. In both, an account without a secret reads as an empty optional
 * and not as an error, and an unavailable keyring answers a text that starts with kNoKeyring. The
 * in-memory store takes its mutex in every operation and can be made unavailable to act out that
 * failure.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace platform {
namespace {

constexpr std::string_view kNoKeyring = "no keyring is available on this desktop";

// The program's items carry one attribute, the account they belong to.
const SecretSchema* session_schema() {
    // Static because callers receive its address. With SECRET_SCHEMA_NONE the schema name takes
    // part in matching, so changing it would hide the items already stored.
    static const SecretSchema schema = {
        "org.pembly.Nook.SignIn",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// The error's text (never the secret) and the error freed.
std::string taken_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown keyring failure";
    // This clears only the local pointer; the caller's still holds the freed address and must not
    // be used again.
    g_clear_error(&error);
    return std::string(kNoKeyring) + ": " + text;
}

class DesktopSecretStore final : public SecretStore {
public:
    explicit DesktopSecretStore(std::string label) : label_(std::move(label)) {}

    base::Result<std::optional<std::string>> read(std::string_view account) override {
        // The view need not end in a zero byte, which c_str() supplies.
        const std::string key(account);
        GError* error = nullptr;
        // The attribute list is variadic: name and value pairs that must end in a null pointer.
        gchar* found = secret_password_lookup_sync(session_schema(), nullptr, &error, "account", key.c_str(), nullptr);
        if (error) return base::fail(taken_message(error));
        // Null without an error means the keyring answered and has no such item.
        if (!found) return std::optional<std::string>{};
        std::string secret(found);
        // libsecret's own buffer goes back through its matching function, which also wipes it
        // before freeing.
        secret_password_free(found);
        return std::optional<std::string>{std::move(secret)};
    }

    base::Status write(std::string_view account, std::string_view secret) override {
        const std::string key(account);
        const std::string value(secret);
        GError* error = nullptr;
        // An item with the same account is replaced, so a second write leaves one secret. The
        // label is only the name shown for the item and plays no part in lookups.
        secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), value.c_str(), nullptr,
                                   &error, "account", key.c_str(), nullptr);
        if (error) return base::fail(taken_message(error));
        return base::ok();
    }

    base::Status erase(std::string_view account) override {
        const std::string key(account);
        GError* error = nullptr;
        // The return value is false when nothing matched, which is no failure here: erasing a
        // missing account succeeds, and only `error` decides.
        secret_password_clear_sync(session_schema(), nullptr, &error, "account", key.c_str(), nullptr);
        if (error) return base::fail(taken_message(error));
        return base::ok();
    }

private:
    std::string label_;
};

}  // namespace

std::shared_ptr<SecretStore> desktop_secret_store(std::string label) {
    return std::make_shared<DesktopSecretStore>(std::move(label));
}

base::Result<std::optional<std::string>> MemorySecretStore::read(std::string_view account) {
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so an unavailable store fails even for an account it holds.
    if (!available_) return base::fail(std::string(kNoKeyring));
    auto found = secrets_.find(account);
    if (found == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

base::Status MemorySecretStore::write(std::string_view account, std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (!available_) return base::fail(std::string(kNoKeyring));
    secrets_.insert_or_assign(std::string(account), std::string(secret));
    return base::ok();
}

base::Status MemorySecretStore::erase(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (!available_) return base::fail(std::string(kNoKeyring));
    // An absent account is skipped and still answers ok, as in the desktop store.
    if (auto found = secrets_.find(account); found != secrets_.end()) secrets_.erase(found);
    return base::ok();
}

}  // namespace platform
