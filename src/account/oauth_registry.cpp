/*
 * Hands out cancel tokens for waiting sign-ins, one per provider, and cancels them when they are
 * replaced or no longer wanted. The registry calls cancel() with its own mutex held, so a watcher,
 * which runs inside that call, must not call back into the registry.
 */
#include "account/oauth_registry.hpp"

#include <utility>
#include <vector>

#include "base/text.hpp"

namespace account {

void OAuthPollToken::cancel() {
    std::function<void()> watcher;
    {
        std::lock_guard guard(mutex_);
        cancelled_.store(true);
        // Taking the watcher out under the lock lets only one caller run it; running it after the
        // lock is released lets it use the token again.
        watcher = std::exchange(watcher_, nullptr);
    }
    if (watcher) watcher();
}

void OAuthPollToken::on_cancel(std::function<void()> watcher) {
    {
        std::lock_guard guard(mutex_);
        if (!cancelled_.load()) {
            watcher_ = std::move(watcher);
            return;
        }
    }
    if (watcher) watcher();
}

OAuthPollTokenRef OAuthPollRegistry::register_poll(const std::string& provider) {
    auto token = std::make_shared<OAuthPollToken>();
    std::lock_guard guard(mutex_);
    auto& slot = entries_[provider];
    if (slot) slot->cancel();
    slot = token;
    return token;
}

void OAuthPollRegistry::unregister_poll(const std::string& provider, const OAuthPollTokenRef& token) {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(provider);
    // A sign-in that ends late must not remove the newer one registered in its place.
    if (found != entries_.end() && found->second == token) entries_.erase(found);
}

base::Status OAuthPollRegistry::cancel_others(std::string_view provider) {
    const std::string_view word = base::trim_unicode_space(provider);
    if (word.empty()) return base::fail("OAuth provider is empty.");
    std::lock_guard guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->first == word) {
            ++it;
            continue;
        }
        it->second->cancel();
        it = entries_.erase(it);
    }
    return base::ok();
}

void OAuthPollRegistry::cancel_all() {
    std::lock_guard guard(mutex_);
    for (auto& [provider, token] : entries_) token->cancel();
    entries_.clear();
}

bool OAuthPollRegistry::has_pending(const std::string& provider) const {
    std::lock_guard guard(mutex_);
    return entries_.contains(provider);
}

}  // namespace account
