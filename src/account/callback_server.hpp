#pragma once
// The one-shot sign-in callback server: waits on a loopback port for the
// browser's redirect from the identity provider (or the service), checks its
// state, answers the browser with a short page that closes itself and hands
// the credential, or why there is none, back to the sign-in flow.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/oauth_registry.hpp"
#include "platform/loopback_socket.hpp"
#include "runtime/clock.hpp"

namespace account {

enum class SignInProvider { Google, Apple, Facebook };

struct CallbackOutcome {
    enum class Kind { Credential, Cancelled, Failed };
    Kind kind = Kind::Failed;
    // Credential: Google's code, Apple's id_token or Facebook's access_token.
    std::string credential;
    // Apple only: the user text the service forwards; absent when missing or empty.
    std::optional<std::string> user;
    // Failed: what the flow answers.
    std::string error;
};

struct CallbackServerTimings {
    std::chrono::milliseconds run_limit{180'000};
    // How long the server waits for a connection before it looks at its deadline
    // and cancel flag again; reads are cut into slices of the same length.
    std::chrono::milliseconds poll{80};
    // No byte for this long ends the reading of one request.
    std::chrono::milliseconds read_timeout{2'000};
    std::chrono::milliseconds write_wait{2'000};
};

inline constexpr std::size_t kMaxCallbackBytes = 131'072;

// Serves `listener` until the first request on the provider's callback path,
// the deadline (measured on `clock`), or the token's cancel flag; the deadline
// and the flag are also honoured while a request is being read. Closes the
// listener whatever the ending. `on_waiting` runs once the deadline is set,
// before the server first waits for the browser.
CallbackOutcome serve_sign_in_callback(SignInProvider provider, platform::LoopbackListener listener,
                                       std::string expected_state, OAuthPollTokenRef token,
                                       std::string language, const runtime::Clock& clock,
                                       const CallbackServerTimings& timings = {},
                                       const std::function<void()>& on_waiting = {});

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The decoded (key, value) pairs after the first "?" of a request target, in order.
QueryPairs parse_callback_query(std::string_view target);
// "+" is a space, "%HH" a byte, any other "%" stays; the bytes are read as UTF-8
// with invalid sequences replaced by U+FFFD.
std::string percent_decode_query_component(std::string_view text);
// The value of the first pair with that exact key, or the empty text.
std::string find_query_value(const QueryPairs& pairs, std::string_view key);

// Text as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The page the browser is shown (English, Japanese or Korean).
std::string sign_in_result_page(std::string_view language, bool success, std::string_view message);
// The message in the language's own words; messages without a translation come back unchanged.
std::string oauth_callback_messages(std::string_view language, std::string_view message);
// The full response: status line, three headers, the body.
std::string sign_in_callback_response(int status, std::string_view reason, std::string_view body);

}  // namespace account
