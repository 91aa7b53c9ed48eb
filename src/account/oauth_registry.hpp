#pragma once
// Pending sign-ins: at most one waiting sign-in per provider. A newer sign-in of
// a provider cancels the older one, and after a successful sign-in the page
// cancels the others. The registry lives on the App as part of SignInState.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace account {

// The cancel flag of one pending sign-in, shared by the registry, the flow and its
// callback server. Only ever set, never cleared.
class OAuthPollToken {
public:
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }
    // Runs `watcher` once, on the cancelling thread, when the token is cancelled; at
    // once when it already is. A later watcher replaces an earlier one.
    void on_cancel(std::function<void()> watcher);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> watcher_;
};

using OAuthPollTokenRef = std::shared_ptr<OAuthPollToken>;

class OAuthPollRegistry {
public:
    // A fresh token under `provider`; an older token of the provider is cancelled.
    OAuthPollTokenRef register_poll(const std::string& provider);
    // Removes the entry only while it still holds this very token.
    void unregister_poll(const std::string& provider, const OAuthPollTokenRef& token);
    // Cancels and removes every entry of another provider (exact words). The provider
    // is trimmed first; an empty one fails with "OAuth provider is empty.".
    base::Status cancel_others(std::string_view provider);
    bool has_pending(const std::string& provider) const;
    // Cancels and removes every entry: the program ends and no browser will answer.
    void cancel_all();

private:
    // Held only for map updates, never across a wait.
    mutable std::mutex mutex_;
    std::map<std::string, OAuthPollTokenRef, std::less<>> entries_;
};

}  // namespace account
