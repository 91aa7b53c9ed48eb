#pragma once
// Signing in through the system browser: Google with the authorization-code
// flow and PKCE, Apple and Facebook through the service's start pages. A flow
// registers as its provider's pending sign-in, binds a loopback port, opens
// the browser, waits for the callback and answers the page's credential.
// Nothing of it is stored or logged.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/callback_server.hpp"
#include "account/oauth_registry.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace account {

// Opens an address with the desktop's default browser.
using BrowserOpener = std::function<base::Status(const std::string& url)>;

// The peers a sign-in talks to; settings of the application, never the page's.
struct SignInEndpoints {
    std::string google_authorization = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string google_token = "https://oauth2.googleapis.com/token";
    // One more certificate authority the token exchange trusts (tests, private deployments).
    std::optional<std::filesystem::path> extra_ca_file;
};

// What a flow uses of the running program.
struct SignInEnvironment {
    OAuthPollRegistry* registry = nullptr;
    BrowserOpener open_browser;
    // Told, when no browser could be opened, the address the user may open by hand; the
    // sign-in then goes on waiting for the browser's return instead of failing at once.
    // Unset: a browser that cannot be opened fails the sign-in.
    std::function<void(const std::string& url)> offer_address;
    const runtime::Clock* clock = nullptr;
    // The runtime the flow runs on, if any: while the flow waits on the browser it
    // counts as no work of the program's.
    runtime::Runtime* tasks = nullptr;
    // The settings' locale, for the callback page and the service's pages.
    std::string language = "en";
    SignInEndpoints endpoints;
    CallbackServerTimings timings;
    std::chrono::milliseconds token_timeout{30'000};
};

struct GoogleOAuthConfig {
    std::string client_id;
    std::string client_secret;
};

// "Google OAuth is not configured. Missing ..." naming the values that are blank.
base::Status check_google_oauth_config(const GoogleOAuthConfig& config);

// 32 random bytes as base64url without padding: 43 characters.
base::Result<std::string> random_url_safe_token();

struct PkcePair {
    std::string verifier;
    std::string challenge;
};
// A fresh verifier and its S256 challenge, base64url(SHA-256(verifier)).
base::Result<PkcePair> pkce_pair();
std::string pkce_challenge(std::string_view verifier);

std::string google_authorize_url(std::string_view endpoint, std::string_view client_id,
                                 std::string_view redirect_uri, std::string_view state,
                                 std::string_view challenge);
std::string apple_start_url(std::string_view base, std::uint16_t port, std::string_view state,
                            std::string_view hashed_nonce, std::string_view language);
std::string facebook_start_url(std::string_view base, std::uint16_t port, std::string_view state,
                               std::string_view language);

// A one-line summary of an OAuth error body.
std::string summarize_oauth_error(std::string_view body);

// An address the program may send the user or a credential to: https with a
// host, or http on the loopback host for local test services.
base::Status check_peer_url(std::string_view url);

// The flows. Each blocks until its sign-in ends and answers the result object,
// null when it was cancelled, or the error text. Run them on the blocking pool.
base::Result<base::Json> run_google_sign_in(const SignInEnvironment& environment, const GoogleOAuthConfig& config);
base::Result<base::Json> run_apple_sign_in(const SignInEnvironment& environment, std::string_view server_base_url);
base::Result<base::Json> run_facebook_sign_in(const SignInEnvironment& environment, std::string_view server_base_url);

// Readers of the "config" argument.
base::Result<GoogleOAuthConfig> google_oauth_config_value(const base::Json& value);
// {"serverBaseUrl": text} or [text].
base::Result<std::string> service_oauth_config_value(const base::Json& value);

}  // namespace account
