#pragma once
// What sign-in keeps on the App: the pending sign-ins and the way to the browser.
#include <memory>
#include <mutex>
#include <string_view>

#include "account/callback_server.hpp"
#include "account/oauth_registry.hpp"
#include "account/sign_in.hpp"

namespace shell {
class App;
}

namespace account {

// Sent to the main window when no browser could be opened: {"url"}, the address that
// signs in from a browser the user opens by hand while the sign-in waits.
inline constexpr std::string_view kSignInAddressEvent = "account://sign-in-address";

class SignInState {
public:
    SignInState();

    OAuthPollRegistry& registry() { return registry_; }

    // The desktop's opener unless replaced (tests put a fake browser here).
    void set_browser_opener(BrowserOpener opener);
    BrowserOpener browser_opener() const;

    CallbackServerTimings timings() const;

private:
    OAuthPollRegistry registry_;
    mutable std::mutex mutex_;
    BrowserOpener opener_;
    CallbackServerTimings timings_;
};

// The peers as the context's service endpoints name them (the driver's set_endpoints
// replaces those); the "account" plugin settings "googleAuthorizationEndpoint",
// "googleTokenEndpoint" and "extraCaFile" override them where given.
SignInEndpoints sign_in_endpoints(const shell::App& app);

// Everything a flow needs of the running program.
SignInEnvironment sign_in_environment(const shell::App& app, SignInState& state);

// ---- Page commands (bodies); `caller` is the calling window's label ---------------
// Each sign-in blocks until it ends: run it on the blocking pool.

base::Status cancel_other_oauth_polls(const std::string& caller, SignInState& state, const std::string& provider);
base::Result<base::Json> start_google_oauth(const shell::App& app, const std::string& caller, SignInState& state,
                                            const GoogleOAuthConfig& config);
base::Result<base::Json> start_apple_oauth(const shell::App& app, const std::string& caller, SignInState& state,
                                           const std::string& server_base_url);
base::Result<base::Json> start_facebook_oauth(const shell::App& app, const std::string& caller, SignInState& state,
                                              const std::string& server_base_url);

}  // namespace account
