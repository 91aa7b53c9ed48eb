#pragma once
// What sign-in keeps on the App: the pending sign-ins and the way to the browser.
#include <memory>
#include <mutex>

#include "account/callback_server.hpp"
#include "account/oauth_registry.hpp"
#include "account/sign_in.hpp"

namespace shell {
class App;
}

namespace account {

class SignInState {
public:
    SignInState();

    OAuthPollRegistry& registry() { return registry_; }

    // The desktop's browser unless replaced (tests put a fake browser here).
    void set_browser_opener(BrowserOpener opener);
    BrowserOpener browser_opener() const;

    void set_timings(const CallbackServerTimings& timings);
    CallbackServerTimings timings() const;

private:
    OAuthPollRegistry registry_;
    mutable std::mutex mutex_;
    BrowserOpener opener_;
    CallbackServerTimings timings_;
};

// The peers as the application context names them ("account" settings):
// "googleAuthorizationEndpoint", "googleTokenEndpoint", "extraCaFile".
SignInEndpoints sign_in_endpoints(const shell::App& app);

// Everything a flow needs of the running program. Managed SignInState must exist.
SignInEnvironment sign_in_environment(const shell::App& app, SignInState& state);

}  // namespace account
