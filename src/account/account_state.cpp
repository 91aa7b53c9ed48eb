/*
 * Builds what a browser sign-in needs from the running program and starts the Google, Apple and
 * Facebook flows with it. Each start command checks the caller's label, has sign_in_environment
 * gather the parts from the App and the SignInState, and returns the flow's result unchanged. The
 * browser opener, endpoints, language and timings are read anew for each sign-in, so a change made
 * between two sign-ins reaches the second.
 */
#include "account/account_state.hpp"

#include "context/endpoints.hpp"

#include "core/locale_config.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

namespace account {

SignInState::SignInState() = default;

// Sign-ins run on the blocking pool, so the opener is swapped and read under the same mutex.
// Setting an empty opener brings back the desktop's browser, because sign_in_environment tests for
// one.
void SignInState::set_browser_opener(BrowserOpener opener) {
    std::lock_guard guard(mutex_);
    opener_ = std::move(opener);
}

// Returns a copy, so the caller can run the opener after the lock is released and a later
// replacement leaves that copy alone.
BrowserOpener SignInState::browser_opener() const {
    std::lock_guard guard(mutex_);
    return opener_;
}

CallbackServerTimings SignInState::timings() const {
    std::lock_guard guard(mutex_);
    return timings_;
}

SignInEndpoints sign_in_endpoints(const shell::App& app) {
    // The program's peers as the context (or the driver's set_endpoints) has them ...
    const auto peers = context::service_endpoints(app);
    SignInEndpoints endpoints;
    endpoints.google_authorization = peers.google_authorization;
    endpoints.google_token = peers.google_token;
    endpoints.extra_ca_file = peers.ca_file;
    // ... unless the account plugin's settings name others (tests do).
    const auto& settings = app.config().plugin_settings;
    auto found = settings.find("account");
    if (found == settings.end() || !found->is_object()) return endpoints;
    // A key that is absent or not a string counts as not given and keeps the peer's value; an
    // empty string still replaces it.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto value = found->find(key);
        if (value == found->end() || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    };
    // Each key overrides on its own: with only "googleTokenEndpoint" set, the authorization
    // endpoint and the CA file stay the peers'.
    if (auto value = text("googleAuthorizationEndpoint")) endpoints.google_authorization = *value;
    if (auto value = text("googleTokenEndpoint")) endpoints.google_token = *value;
    if (auto value = text("extraCaFile")) endpoints.extra_ca_file = *value;
    return endpoints;
}

namespace {

base::Status main_only(const std::string& caller, std::string_view command) {
    // Sign-in hands out credentials and the purge deletes data: only the main page
    // (the account screen) may ask, never a report, the Ask page or the pet.
    if (caller != "main") return base::fail(std::string(command) + " is not available to this window");
    return base::ok();
}

}  // namespace

base::Status cancel_other_oauth_polls(const std::string& caller, SignInState& state, const std::string& provider) {
    if (auto allowed = main_only(caller, "cancel_other_oauth_polls"); !allowed) return allowed;
    return state.registry().cancel_others(provider);
}

base::Result<base::Json> start_google_oauth(const shell::App& app, const std::string& caller, SignInState& state,
                                            const GoogleOAuthConfig& config) {
    // The check comes before the environment is built, so a refused window starts nothing. The
    // Status error is wrapped again because this command returns a Result.
    if (auto allowed = main_only(caller, "start_google_oauth"); !allowed) return base::fail(allowed.error());
    return run_google_sign_in(sign_in_environment(app, state), config);
}

base::Result<base::Json> start_apple_oauth(const shell::App& app, const std::string& caller, SignInState& state,
                                           const std::string& server_base_url) {
    if (auto allowed = main_only(caller, "start_apple_oauth"); !allowed) return base::fail(allowed.error());
    return run_apple_sign_in(sign_in_environment(app, state), server_base_url);
}

base::Result<base::Json> start_facebook_oauth(const shell::App& app, const std::string& caller, SignInState& state,
                                              const std::string& server_base_url) {
    if (auto allowed = main_only(caller, "start_facebook_oauth"); !allowed) return base::fail(allowed.error());
    return run_facebook_sign_in(sign_in_environment(app, state), server_base_url);
}

SignInEnvironment sign_in_environment(const shell::App& app, SignInState& state) {
    SignInEnvironment environment;
    // The registry, clock and tasks are plain pointers: the SignInState and the App's runtime must
    // outlive the flow that uses this environment.
    environment.registry = &state.registry();
    environment.open_browser = state.browser_opener();
    // The desktop's browser (or, on the simulated desktop, its recorder).
    if (!environment.open_browser) {
        environment.open_browser = [app](const std::string& url) { return shell::open_on_desktop(app, url); };
    }
    // A desktop without a browser: the main window shows the address for the user to copy.
    environment.offer_address = [weak = shell::WeakApp(app)](const std::string& url) {
        auto live = weak.lock();
        if (!live) return;
        (void)live.run_on_main_thread([weak, url] {
            // Locked a second time because this runs later on the main thread, and the App may
            // have gone since the task was queued.
            if (auto live_app = weak.lock())
                (void)live_app.emit_to("main", kSignInAddressEvent, base::Json{{"url", url}});
        });
    };
    environment.clock = &app.runtime().clock();
    environment.tasks = &app.runtime();
    environment.language = core::current_locale(app);
    environment.endpoints = sign_in_endpoints(app);
    environment.timings = state.timings();
    return environment;
}

}  // namespace account
