#include "account/account_state.hpp"

#include "core/locale_config.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

namespace account {

SignInState::SignInState() : opener_(shell::open_with_default_handler) {}

void SignInState::set_browser_opener(BrowserOpener opener) {
    std::lock_guard guard(mutex_);
    opener_ = std::move(opener);
}

BrowserOpener SignInState::browser_opener() const {
    std::lock_guard guard(mutex_);
    return opener_;
}

void SignInState::set_timings(const CallbackServerTimings& timings) {
    std::lock_guard guard(mutex_);
    timings_ = timings;
}

CallbackServerTimings SignInState::timings() const {
    std::lock_guard guard(mutex_);
    return timings_;
}

SignInEndpoints sign_in_endpoints(const shell::App& app) {
    SignInEndpoints endpoints;
    const auto& settings = app.config().plugin_settings;
    auto found = settings.find("account");
    if (found == settings.end() || !found->is_object()) return endpoints;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto value = found->find(key);
        if (value == found->end() || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    };
    if (auto value = text("googleAuthorizationEndpoint")) endpoints.google_authorization = *value;
    if (auto value = text("googleTokenEndpoint")) endpoints.google_token = *value;
    if (auto value = text("extraCaFile")) endpoints.extra_ca_file = *value;
    return endpoints;
}

SignInEnvironment sign_in_environment(const shell::App& app, SignInState& state) {
    SignInEnvironment environment;
    environment.registry = &state.registry();
    environment.open_browser = state.browser_opener();
    environment.clock = &app.runtime().clock();
    environment.language = core::current_locale(app);
    environment.endpoints = sign_in_endpoints(app);
    environment.timings = state.timings();
    return environment;
}

}  // namespace account
