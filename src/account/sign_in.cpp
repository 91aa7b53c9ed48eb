/*
 * Runs a browser sign-in from its first checks to the JSON answer for the page. Each flow checks
 * its configuration and addresses, registers itself and gives browser_round_trip a builder for the
 * start address, which can run only once the port and state exist. The builder also leaves the
 * verifier, redirect address or raw nonce in the flow's own variables for use after the browser
 * returns. Google then trades the returned code for tokens over HTTP, while Apple and Facebook
 * answer with the returned credential itself. Failures travel as text up to the caller.
 */
#include "account/sign_in.hpp"

#include <array>
#include <utility>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "core/locale_config.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/loopback_socket.hpp"
#include "shell/opener.hpp"

namespace account {
namespace {

// Turns standard base64 into the form that needs no escaping in a URL. The bytes FB FF, for
// example, encode as "+/8=" and come out as "-_8".
std::string base64url(std::span<const unsigned char> bytes) {
    std::string text = base::base64_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string_view reason_phrase(int status) {
    // The size is written out, so a new entry means raising 40 as well. A size larger than the
    // list would leave entries with code 0 and no phrase.
    static constexpr std::array<std::pair<int, std::string_view>, 40> kPhrases{{
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {425, "Too Early"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    }};
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return phrase;
    }
    // A code outside the table, such as 299, still gets a text, so the message built from it has
    // no gap.
    return "<unknown status code>";
}

// One waiting sign-in's hold on its registry entry, given back on every way out.
class Registration {
public:
    Registration(OAuthPollRegistry& registry, std::string provider)
        : registry_(registry), provider_(std::move(provider)), token_(registry_.register_poll(provider_)) {}
    ~Registration() { registry_.unregister_poll(provider_, token_); }
    // A copy would unregister the same token a second time, and the first of the two to go would
    // end the hold while the other still relies on it.
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    const OAuthPollTokenRef& token() const { return token_; }

private:
    OAuthPollRegistry& registry_;
    // Must stay declared before token_: members are initialised in this order, and register_poll
    // reads provider_ after the constructor's argument has been moved into it.
    std::string provider_;
    OAuthPollTokenRef token_;
};

// The browser leg every flow shares: bind, open the browser, wait for the callback.
// Answers the server's outcome, or the flow's own failure text.
base::Result<CallbackOutcome> browser_round_trip(
    const SignInEnvironment& environment, SignInProvider provider, const Registration& registration,
    const std::function<base::Result<std::string>(std::uint16_t port, const std::string& state)>& build_url) {
    // Bound before the address is built, because the port goes into the address. It also means the
    // browser cannot return before something listens.
    auto listener = platform::LoopbackListener::bind_ephemeral();
    if (!listener) return base::fail("Failed to bind the local OAuth callback port: " + listener.error());
    // The same value goes into the start address and to the callback server, which ties the
    // browser's return to this one attempt, as OAuth intends for its state parameter.
    auto state = random_url_safe_token();
    if (!state) return base::fail(state.error());
    // A builder that fails ends the flow here, before a browser has been opened.
    auto url = build_url(listener->port(), *state);
    if (!url) return base::fail(url.error());
    // Connections that arrive before the server loop runs wait in the listener's backlog.
    if (auto opened = environment.open_browser ? environment.open_browser(*url)
                                               : base::Status(base::fail("no browser is available"));
        !opened) {
        if (!environment.offer_address) {
            // The callback server will not run for this attempt, so whoever else holds the token
            // must see it as cancelled. The caller's Registration gives the entry back afterwards.
            registration.token()->cancel();
            return base::fail("Failed to open the system browser: " + opened.error());
        }
        // The address alone is enough to sign in: the user opens it in a browser of their own.
        base::log_line("account", "Failed to open the system browser: " + opened.error() +
                                      "; the sign-in address is offered to copy");
        environment.offer_address(*url);
    }
    // Waiting on the user is no work of the program's, until a cancel (a newer sign-in, or
    // the page) makes the flow work again at once: its answer is then the canceller's doing.
    // The wait begins once the server's deadline is set, so the clock cannot move before.
    std::shared_ptr<runtime::OutsideWait> waiting;
    if (environment.tasks != nullptr) {
        waiting = environment.tasks->outside_wait();
        // Held weakly because the token may outlive this call; a cancel that comes after the wait
        // is gone then finds nothing to end.
        registration.token()->on_cancel([weak = std::weak_ptr(waiting)] {
            if (auto wait = weak.lock()) wait->end();
        });
    }
    // Blocks until the sign-in ends, which is why the last argument may take waiting by reference.
    // The clock is dereferenced here without a test, as the registry is in the flows, so the
    // caller must set both although they default to null.
    return serve_sign_in_callback(provider, std::move(*listener), std::move(*state), registration.token(),
                                  environment.language, *environment.clock, environment.timings, [&waiting] {
                                      if (waiting) waiting->begin();
                                  });
}

// Meant for outcomes other than a credential, which the flows sort out first: a credential passed
// in here would be lost as null.
base::Result<base::Json> outcome_or_null(const CallbackOutcome& outcome) {
    if (outcome.kind == CallbackOutcome::Kind::Failed) return base::fail(outcome.error);
    return base::Json(nullptr);
}

// Reads the strings of a token response; anything else there makes it unreadable.
base::Result<std::optional<std::string>> optional_string_member(const base::Json& object, const char* key) {
    auto found = object.find(key);
    // A member that is absent and one that is JSON null count the same: no value, and no error.
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return base::fail(base::invalid_type(*found, "a string") + " for `" + key + "`");
    return std::optional<std::string>(found->get<std::string>());
}

// Posts the code as a form, gathers the response in memory and answers idToken and accessToken.
// redirect_uri must be the same text that went into the authorization address, and verifier the
// one whose challenge went with it, or the token endpoint turns the exchange down.
base::Result<base::Json> exchange_google_code(const SignInEnvironment& environment, const GoogleOAuthConfig& config,
                                              const std::string& code, const std::string& redirect_uri,
                                              const std::string& verifier) {
    platform::HttpClientOptions options;
    // The three limits share one value, 30 seconds by default, so a slow connection uses up the
    // time of the whole exchange and does not add to it.
    options.total_timeout = environment.token_timeout;
    options.connect_timeout = environment.token_timeout;
    options.read_timeout = environment.token_timeout;
    options.extra_ca_file = environment.endpoints.extra_ca_file;
    // 1 << 20 is 1,048,576 bytes. The chunks are all appended to one string below, so this limit
    // is also what bounds that string.
    options.max_body_bytes = 1 << 20;
    auto client = platform::HttpClient::create(options);
    if (!client) return base::fail("Failed to initialize the HTTP client: " + client.error());
    // Each value is encoded by itself before the separators are put around it, so an "&" or "="
    // inside a code or secret cannot split the form. A code "4/0A" is sent as "4%2F0A".
    const std::string form = "code=" + base::form_url_encode(code) +
                             "&client_id=" + base::form_url_encode(config.client_id) +
                             "&client_secret=" + base::form_url_encode(config.client_secret) +
                             "&redirect_uri=" + base::form_url_encode(redirect_uri) +
                             "&grant_type=authorization_code&code_verifier=" + base::form_url_encode(verifier);
    platform::HttpRequest request;
    request.url = environment.endpoints.google_token;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    std::string body;
    // The head callback accepts whatever status comes, so the body of an error response is read
    // too and can be summarised below.
    auto head = client->post(
        request, form, [](const platform::HttpResponseHead&) { return base::ok(); },
        [&body](std::string_view chunk) {
            body.append(chunk);
            return base::ok();
        });
    if (!head) return base::fail("Google token exchange request failed: " + head.error().message);
    if (head->status < 200 || head->status > 299) {
        // The message carries the status and the summary, not the body itself. A 400 whose only
        // field is the error "invalid_grant" gives "Google token exchange failed (400 Bad
        // Request): invalid_grant".
        return base::fail("Google token exchange failed (" + std::to_string(head->status) + " " +
                          std::string(reason_phrase(head->status)) + "): " + summarize_oauth_error(utf8_lossy(body)));
    }
    auto parsed = base::parse_strict_json_without_repeats(body);
    if (!parsed) return base::fail("Failed to parse the Google token response: " + parsed.error());
    if (!parsed->is_object()) {
        return base::fail("Failed to parse the Google token response: " +
                          base::invalid_type(*parsed, "struct GoogleTokenResponse"));
    }
    auto id_token = optional_string_member(*parsed, "id_token");
    auto access_token = optional_string_member(*parsed, "access_token");
    // Read for its type alone: a refresh_token that is neither text nor null fails the response,
    // but its value is not handed on.
    auto refresh_token = optional_string_member(*parsed, "refresh_token");
    // All three are checked before any value is used, since the dereferences below are valid only
    // on results that did not fail.
    for (const auto* member : {&id_token, &access_token, &refresh_token}) {
        if (!*member) return base::fail("Failed to parse the Google token response: " + member->error());
    }
    // Only the id_token is required. A response without an access_token still succeeds, with
    // accessToken null.
    if (!id_token->has_value()) return base::fail("Google token exchange did not return an id_token.");
    base::Json result = base::Json::object();
    result["idToken"] = **id_token;
    result["accessToken"] = access_token->has_value() ? base::Json(**access_token) : base::Json(nullptr);
    return result;
}

// Cuts all trailing slashes, so a path that is appended starts with exactly one. Text made of
// slashes alone becomes empty, which run_service_sign_in reports as not configured.
std::string trim_trailing_slashes(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base);
}

// Checks the finished address, after the port, state and language have been added, and passes it
// through unchanged. The opener's own reason is replaced by one fixed text.
base::Result<std::string> checked_start_url(std::string url) {
    if (auto allowed = shell::check_openable_url(url); !allowed) return base::fail("Sign-in service URL must use https");
    return url;
}

// The shared body of the Apple and Facebook flows; a provider other than Apple is handled as
// Facebook. The callback's credential is the answer itself, so no token request follows as it does
// for Google.
base::Result<base::Json> run_service_sign_in(const SignInEnvironment& environment, SignInProvider provider,
                                             std::string_view server_base_url) {
    const bool apple = provider == SignInProvider::Apple;
    const std::string base = trim_trailing_slashes(server_base_url);
    if (base.empty()) {
        return base::fail(apple ? "The Apple sign-in service URL is not configured."
                                : "The Facebook sign-in service URL is not configured.");
    }
    // Checked before anything is registered or bound: a page must not send the
    // browser, and the user's sign-in, to a file, a program or a plain-text host.
    if (auto allowed = check_peer_url(base); !allowed) return base::fail(allowed.error());
    Registration registration(*environment.registry, apple ? "apple" : "facebook");
    // Filled by the builder while browser_round_trip runs and read only for an Apple credential,
    // which cannot arrive unless the builder has succeeded.
    std::string raw_nonce;
    auto outcome = browser_round_trip(
        environment, provider, registration,
        [&](std::uint16_t port, const std::string& state) -> base::Result<std::string> {
            if (!apple) return checked_start_url(facebook_start_url(base, port, state, core::resolve_locale(environment.language)));
            auto nonce = random_url_safe_token();
            if (!nonce) return base::fail(nonce.error());
            raw_nonce = *nonce;
            // Only the hash travels in the address, as 64 lowercase hex digits. The raw nonce goes
            // to the page beside the ID token, so that whoever checks the token can hash it and
            // compare.
            const auto digest = base::sha256(raw_nonce);
            return checked_start_url(apple_start_url(base, port, state, base::hex_lower(digest),
                                                     core::resolve_locale(environment.language)));
        });
    if (!outcome) return base::fail(outcome.error());
    // Cancelled and failed sign-ins leave here, so the code below may rely on a credential.
    if (outcome->kind != CallbackOutcome::Kind::Credential) return outcome_or_null(*outcome);
    base::Json result = base::Json::object();
    if (apple) {
        result["idToken"] = outcome->credential;
        result["rawNonce"] = raw_nonce;
        result["user"] = outcome->user ? base::Json(*outcome->user) : base::Json(nullptr);
    } else {
        result["accessToken"] = outcome->credential;
    }
    return result;
}

}  // namespace

// Collects all blank values before it fails, so one message names both. With both blank the list
// reads "VITE_GOOGLE_OAUTH_CLIENT_ID, VITE_GOOGLE_OAUTH_CLIENT_SECRET"; with one blank it has no
// comma. Text made of spaces alone counts as blank.
base::Status check_google_oauth_config(const GoogleOAuthConfig& config) {
    std::string missing;
    if (base::trim_unicode_space(config.client_id).empty()) missing = "VITE_GOOGLE_OAUTH_CLIENT_ID";
    if (base::trim_unicode_space(config.client_secret).empty()) {
        missing += missing.empty() ? "" : ", ";
        missing += "VITE_GOOGLE_OAUTH_CLIENT_SECRET";
    }
    if (!missing.empty()) return base::fail("Google OAuth is not configured. Missing " + missing);
    return base::ok();
}

base::Result<std::string> random_url_safe_token() {
    // This one generator serves the state, the PKCE verifier and the Apple nonce. The 43
    // characters that 32 bytes give are also the shortest verifier PKCE allows, so fewer bytes
    // would break the Google flow.
    auto bytes = platform::secure_random_bytes(32);
    if (!bytes) return base::fail(bytes.error());
    return base64url(*bytes);
}

// Hashes the verifier's characters, not the 32 bytes they stand for, and encodes the raw digest,
// not its hex form. S256 asks for exactly this, and the token endpoint repeats the sum to compare.
std::string pkce_challenge(std::string_view verifier) {
    const auto digest = base::sha256(verifier);
    return base64url(digest);
}

base::Result<PkcePair> pkce_pair() {
    auto verifier = random_url_safe_token();
    if (!verifier) return base::fail(verifier.error());
    PkcePair pair;
    // Computed before the next line moves the verifier's text away.
    pair.challenge = pkce_challenge(*verifier);
    pair.verifier = std::move(*verifier);
    return pair;
}

// The endpoint is put in front as it stands and must have no query of its own, since "?" is added
// here; run_google_sign_in makes sure of that through check_peer_url. The plus signs in the scope
// are encoded spaces, so three scopes are asked for.
std::string google_authorize_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect_uri,
                                 std::string_view state, std::string_view challenge) {
    return std::string(endpoint) + "?client_id=" + base::form_url_encode(client_id) +
           "&redirect_uri=" + base::form_url_encode(redirect_uri) + "&response_type=code&scope=openid+email+profile" +
           "&code_challenge=" + base::form_url_encode(challenge) +
           "&code_challenge_method=S256&state=" + base::form_url_encode(state) + "&prompt=select_account";
}

// Sends only the number of the loopback port, not a whole return address. hashed_nonce is expected
// to be hashed already, because nothing is hashed here.
std::string apple_start_url(std::string_view base, std::uint16_t port, std::string_view state,
                            std::string_view hashed_nonce, std::string_view language) {
    return trim_trailing_slashes(base) + "/api/auth/apple/start?loopback_port=" + std::to_string(port) +
           "&state=" + base::form_url_encode(state) + "&hashed_nonce=" + base::form_url_encode(hashed_nonce) +
           "&language=" + base::form_url_encode(language);
}

// The same shape as the Apple address without a nonce, which is why the Facebook answer carries no
// rawNonce.
std::string facebook_start_url(std::string_view base, std::uint16_t port, std::string_view state,
                               std::string_view language) {
    return trim_trailing_slashes(base) + "/api/auth/facebook/start?loopback_port=" + std::to_string(port) +
           "&state=" + base::form_url_encode(state) + "&language=" + base::form_url_encode(language);
}

// Takes at most two strings out of the body, so the rest of it does not reach the error text. An
// error "invalid_grant" with the description "Bad Request" becomes "invalid_grant: Bad Request";
// one alone stands by itself. If either has a type other than text or null, the whole body counts
// as unparseable.
std::string summarize_oauth_error(std::string_view body) {
    auto parsed = base::parse_strict_json_without_repeats(body);
    if (!parsed || !parsed->is_object()) return "<unparseable response>";
    auto error = optional_string_member(*parsed, "error");
    auto description = optional_string_member(*parsed, "error_description");
    if (!error || !description) return "<unparseable response>";
    if (error->has_value() && description->has_value()) return **error + ": " + **description;
    if (error->has_value()) return **error;
    if (description->has_value()) return **description;
    return "<no error fields>";
}

base::Status check_peer_url(std::string_view url) {
    auto refuse = [] { return base::fail("Sign-in service URL must use https"); };
    // The desktop opener's own check first: no hidden characters, a real host.
    if (!shell::check_openable_url(url)) return refuse();
    // A base address carries no query or fragment: the start pages' queries follow it.
    if (url.find_first_of("?#") != std::string_view::npos) return refuse();
    // The scheme is what stands before the first colon, and it is compared without regard to case,
    // so "HTTPS" is accepted as well. Https addresses are done here; what follows concerns plain
    // http.
    const auto colon = url.find(':');
    const auto scheme = url.substr(0, colon);
    if (base::same_ignoring_ascii_case(scheme, "https")) return base::ok();
    if (!base::same_ignoring_ascii_case(scheme, "http")) return refuse();
    // Plain http only for a service on this machine (local test services).
    std::string_view authority = url.substr(colon + 3);
    // Leaves host and port only: "localhost:8080/auth" becomes "localhost:8080".
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return refuse();
    // The port is cut off at the last colon, and without a colon the whole text is the host.
    // "[::1]:8080" gives "[::1]", which is not one of the two accepted hosts, so IPv6 loopback is
    // refused.
    const std::string_view host = authority.substr(0, authority.rfind(':') == std::string_view::npos
                                                            ? authority.size()
                                                            : authority.rfind(':'));
    if (host == "127.0.0.1" || base::same_ignoring_ascii_case(host, "localhost")) return base::ok();
    return refuse();
}

base::Result<base::Json> run_google_sign_in(const SignInEnvironment& environment, const GoogleOAuthConfig& config) {
    if (auto configured = check_google_oauth_config(config); !configured) return base::fail(configured.error());
    if (auto allowed = check_peer_url(environment.endpoints.google_authorization); !allowed) {
        return base::fail(allowed.error());
    }
    // Both are set by the builder and needed again after the round trip, because the token request
    // must repeat the redirect address and show the verifier.
    std::string redirect_uri;
    std::string verifier;
    // Declared outside the block so that it outlives the registration. The failure it starts with
    // is replaced before anything reads it.
    base::Result<CallbackOutcome> outcome = base::fail("");
    {
        Registration registration(*environment.registry, "google");
        outcome = browser_round_trip(
            environment, SignInProvider::Google, registration,
            [&](std::uint16_t port, const std::string& state) -> base::Result<std::string> {
                // Built from the port just bound and kept, so that the authorization address and
                // the token request carry the identical text.
                redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/oauth/google/callback";
                auto pair = pkce_pair();
                if (!pair) return base::fail(pair.error());
                verifier = std::move(pair->verifier);
                return google_authorize_url(environment.endpoints.google_authorization, config.client_id,
                                            redirect_uri, state, pair->challenge);
            });
        // Unregistered here: from now on nothing cancels this sign-in, a newer one included.
    }
    if (!outcome) return base::fail(outcome.error());
    if (outcome->kind != CallbackOutcome::Kind::Credential) return outcome_or_null(*outcome);
    return exchange_google_code(environment, config, outcome->credential, redirect_uri, verifier);
}

base::Result<base::Json> run_apple_sign_in(const SignInEnvironment& environment, std::string_view server_base_url) {
    return run_service_sign_in(environment, SignInProvider::Apple, server_base_url);
}

base::Result<base::Json> run_facebook_sign_in(const SignInEnvironment& environment, std::string_view server_base_url) {
    return run_service_sign_in(environment, SignInProvider::Facebook, server_base_url);
}

// Takes the config as an object or as an array of exactly two, client id first. Further object
// members are ignored. Blank strings pass here, since check_google_oauth_config reports them when
// the flow starts.
base::Result<GoogleOAuthConfig> google_oauth_config_value(const base::Json& value) {
    auto text_member = [](const base::Json& member, const char* name) -> base::Result<std::string> {
        if (!member.is_string()) return base::fail(base::invalid_type(member, "a string") + " for `" + name + "`");
        return member.get<std::string>();
    };
    GoogleOAuthConfig config;
    if (value.is_object()) {
        // Both names are looked for before either type is checked, so a missing clientSecret is
        // reported even when clientId is no text.
        for (const char* name : {"clientId", "clientSecret"}) {
            if (!value.contains(name)) return base::fail(std::string("missing field `") + name + "`");
        }
        auto id = text_member(value["clientId"], "clientId");
        if (!id) return base::fail(id.error());
        auto secret = text_member(value["clientSecret"], "clientSecret");
        if (!secret) return base::fail(secret.error());
        return GoogleOAuthConfig{std::move(*id), std::move(*secret)};
    }
    if (value.is_array()) {
        if (value.size() != 2) {
            return base::fail("invalid length " + std::to_string(value.size()) +
                              ", expected struct GoogleOAuthConfig with 2 elements");
        }
        auto id = text_member(value[0], "clientId");
        if (!id) return base::fail(id.error());
        auto secret = text_member(value[1], "clientSecret");
        if (!secret) return base::fail(secret.error());
        return GoogleOAuthConfig{std::move(*id), std::move(*secret)};
    }
    return base::fail(base::invalid_type(value, "struct GoogleOAuthConfig"));
}

// Both shapes end in one pointer into value, so the type check and the copy at the end are written
// once. An empty text passes and is reported by run_service_sign_in.
base::Result<std::string> service_oauth_config_value(const base::Json& value) {
    const base::Json* member = nullptr;
    if (value.is_object()) {
        auto found = value.find("serverBaseUrl");
        if (found == value.end()) return base::fail("missing field `serverBaseUrl`");
        member = &*found;
    } else if (value.is_array()) {
        if (value.size() != 1) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected struct with 1 element");
        }
        member = &value[0];
    } else {
        return base::fail(base::invalid_type(value, "struct with the member serverBaseUrl"));
    }
    if (!member->is_string()) return base::fail(base::invalid_type(*member, "a string"));
    return member->get<std::string>();
}

}  // namespace account
