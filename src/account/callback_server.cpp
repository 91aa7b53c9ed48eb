/*
 * Waits on a loopback listener for the browser to return from a sign-in and turns the first
 * matching GET into a credential or a failure, unless the run is cancelled or times out first. The
 * serving loop accepts a connection, reads one request, answers 404 and keeps waiting if it is for
 * something else, and otherwise checks the state, writes a page and returns the outcome. A
 * per-provider table supplies the path, the query key and the texts. Messages are built in English
 * and translated by looking up that wording, so the English text doubles as a key.
 */
#include "account/callback_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/text.hpp"
#include "core/locale_config.hpp"

namespace account {
namespace {

using namespace std::string_view_literals;

// Everything in which the three providers' servers differ.
struct ProviderTable {
    std::string_view path;
    std::string_view credential_key;
    bool reads_description;
    std::string_view refused_prefix;
    bool trim_refused;
    std::string_view state_failure;
    // Used for both the page and the outcome, and compared whole with kExact in
    // oauth_callback_messages, so a change of wording has to be made in both places to keep the
    // translation.
    std::string_view missing_credential;
    std::string_view timeout;
    std::string_view accept_failure;
};

// The entries sit in the order of SignInProvider, since the enum value is the index: Apple is 1
// and picks the second entry. A new provider needs its entry at the matching position.
const ProviderTable& table(SignInProvider provider) {
    static const std::array<ProviderTable, 3> kTables{{
        {"/oauth/google/callback", "code", true, "Google refused sign-in: ", true,
         "Google sign-in state check failed.", "The Google sign-in callback is missing code.",
         "Google sign-in timed out. Please try again.", "Failed to read the Google sign-in callback: "},
        {"/apple_callback", "id_token", false, "Apple refused sign-in: ", false, "Apple sign-in state check failed.",
         "The Apple sign-in callback is missing id_token.", "Apple sign-in timed out. Please try again.",
         "Failed to read the Apple sign-in callback: "},
        {"/facebook_callback", "access_token", true, "Facebook refused sign-in: ", true,
         "Facebook sign-in state check failed.", "The Facebook callback is missing a credential.",
         "Facebook sign-in timed out. Please try again.", "Failed to read the Facebook callback: "},
    }};
    return kTables[static_cast<std::size_t>(provider)];
}

constexpr std::string_view kStateCheckFailed = "Sign-in state check failed. Please try again.";
constexpr std::string_view kSignedIn = "Signed in successfully. You can close this window and return to the app.";

CallbackOutcome failed(std::string text) {
    CallbackOutcome outcome;
    outcome.kind = CallbackOutcome::Kind::Failed;
    outcome.error = std::move(text);
    return outcome;
}

CallbackOutcome cancelled() {
    CallbackOutcome outcome;
    outcome.kind = CallbackOutcome::Kind::Cancelled;
    return outcome;
}

// Compares without leaking through timing how much of the state matched.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The body length a head announces: the first Content-Length line that reads as a number.
std::uint64_t announced_body_length(std::string_view head) {
    while (!head.empty()) {
        const auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        // The name is 14 characters long, so the colon has to be at index 14; a line without a
        // colon, or with a space before it, is passed over.
        if (colon != 14 || !base::same_ignoring_ascii_case(line.substr(0, 14), "content-length")) continue;
        std::string_view value = base::trim_unicode_space(line.substr(colon + 1));
        if (value.starts_with('+')) value.remove_prefix(1);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::uint64_t length = 0;
        const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A number too large for 64 bits is skipped like any other unreadable value, and the
        // search goes on with the next line.
        if (error != std::errc{} || ptr != value.data() + value.size()) continue;
        return length;
    }
    return 0;
}

// Watches the run's deadline and cancel flag while the server waits.
struct RunGuard {
    const OAuthPollToken& token;
    const runtime::Clock& clock;
    runtime::Instant deadline;
    const CallbackServerTimings& timings;

    bool past_deadline() const { return clock.now() >= deadline; }
};

// What one connection yielded. Request is answered, NoRequest sends the server back to accepting,
// and Failed, Cancelled and Deadline end the whole run. Method and target are filled only for
// Request, the error only for Failed.
struct RequestRead {
    enum class End { Request, NoRequest, Failed, Cancelled, Deadline };
    End end = End::NoRequest;
    std::string method;
    std::string target;
    std::string error;
};

// Collects bytes until the head and the announced body have arrived, then splits the request line
// into method and target. The body is waited for but its content is never used. If the client
// closes or falls silent early, a complete head is still enough for a Request.
RequestRead read_sign_in_callback(platform::LoopbackConnection& connection, const RunGuard& guard) {
    std::string bytes;
    std::array<char, 4096> buffer{};
    bool complete = false;
    while (!complete) {
        // One read: up to the read time-out without a byte, waited out in short
        // slices so that neither a cancel nor the run's deadline waits for a slow client.
        std::chrono::milliseconds waited{0};
        platform::LoopbackConnection::ReadResult got;
        while (true) {
            if (guard.token.is_cancelled()) return {RequestRead::End::Cancelled, {}, {}, {}};
            if (guard.past_deadline()) return {RequestRead::End::Deadline, {}, {}, {}};
            // The last slice is shortened so that the slices add up to read_timeout: with the
            // defaults, 80 ms slices reach 2000 ms after 25 empty reads. Received bytes start the
            // count again, because waited is reset for each read.
            const auto slice = std::min(guard.timings.poll, guard.timings.read_timeout - waited);
            auto read = connection.read_some(buffer, slice);
            if (!read) return {RequestRead::End::Failed, {}, {}, "Failed to read the sign-in callback: " + read.error()};
            got = *read;
            if (got.state != platform::LoopbackConnection::ReadState::TimedOut) break;
            waited += slice;
            if (waited >= guard.timings.read_timeout) break;
        }
        if (got.state == platform::LoopbackConnection::ReadState::TimedOut) {
            if (bytes.empty()) return {RequestRead::End::NoRequest, {}, {}, {}};
            break;
        }
        if (got.state == platform::LoopbackConnection::ReadState::Closed) break;
        bytes.append(buffer.data(), got.bytes);
        // Checked after appending, so exactly 131,072 bytes still pass and the text can go over
        // the limit by at most one read of 4096.
        if (bytes.size() > kMaxCallbackBytes) {
            return {RequestRead::End::Failed, {}, {}, "The sign-in callback is too large."};
        }
        if (bytes.size() < 4) continue;
        const auto head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const std::uint64_t body = announced_body_length(utf8_lossy(std::string_view(bytes).substr(0, head_end)));
        // Saturating: an absurd Content-Length must not wrap into "already complete".
        const std::uint64_t head_size = head_end + 4;
        // With a head of 100 bytes and a body of 20, reading is complete at 120. A body of 2^64 -
        // 1 would wrap the sum to 99 and count as complete at once, so wanted becomes the maximum
        // and the reading has to end some other way, such as the size limit or the read time-out.
        const std::uint64_t wanted =
            body > std::numeric_limits<std::uint64_t>::max() - head_size ? std::numeric_limits<std::uint64_t>::max()
                                                                         : head_size + body;
        if (bytes.size() >= wanted) complete = true;
    }
    const auto head_end = bytes.find("\r\n\r\n");
    if (bytes.size() < 4 || head_end == std::string::npos) return {RequestRead::End::NoRequest, {}, {}, {}};
    const std::string head = utf8_lossy(std::string_view(bytes).substr(0, head_end));
    if (head.empty()) return {RequestRead::End::Failed, {}, {}, "The sign-in callback is missing a request line."};
    std::string_view line = std::string_view(head).substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> words;
    // Splits at runs of white space: "GET /apple_callback?state=x HTTP/1.1" gives three words, of
    // which the first two are used. The words point into head, so they are copied before the
    // function returns.
    while (!line.empty()) {
        while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
        std::size_t end = 0;
        while (end < line.size() && !ascii_space(line[end])) ++end;
        if (end > 0) words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    RequestRead request;
    request.end = RequestRead::End::Request;
    if (!words.empty()) request.method = std::string(words[0]);
    if (words.size() > 1) request.target = std::string(words[1]);
    return request;
}

struct Answer {
    int status;
    std::string_view reason;
    std::string body;
    CallbackOutcome outcome;
};

// Joins prefix, error and, where the table asks for it, the description. With error=access_denied
// and no description, Google's text would end in the joining space, so trimming gives "Google
// refused sign-in: access_denied".
std::string refused_message(const ProviderTable& provider, const QueryPairs& pairs) {
    std::string message = std::string(provider.refused_prefix) + find_query_value(pairs, "error");
    if (provider.reads_description) message += " " + find_query_value(pairs, "error_description");
    if (provider.trim_refused) return std::string(base::trim_unicode_space(message));
    // Apple's form keeps its text as built, without the joining space of the others.
    return message;
}

// Tries the cases in a fixed order: state, error, credential, then missing credential. The state
// comes first so that nothing else in a request with the wrong state is shown or handed on. An
// error wins over a credential sent beside it.
Answer answer_callback(SignInProvider which, std::string_view target, std::string_view expected_state,
                       std::string_view language) {
    const auto& provider = table(which);
    const auto pairs = parse_callback_query(target);
    if (!same_secret(find_query_value(pairs, "state"), expected_state)) {
        return {400, "Bad Request", sign_in_result_page(language, false, kStateCheckFailed),
                failed(std::string(provider.state_failure))};
    }
    if (!find_query_value(pairs, "error").empty()) {
        // The message stays in English here: the page translates it itself and the outcome gets
        // its own translation, both by recognising the English prefix.
        const auto message = refused_message(provider, pairs);
        return {400, "Bad Request", sign_in_result_page(language, false, message),
                failed(oauth_callback_messages(language, message))};
    }
    if (auto credential = find_query_value(pairs, provider.credential_key); !credential.empty()) {
        CallbackOutcome outcome;
        outcome.kind = CallbackOutcome::Kind::Credential;
        outcome.credential = std::move(credential);
        if (which == SignInProvider::Apple) {
            if (auto user = find_query_value(pairs, "user"); !user.empty()) outcome.user = std::move(user);
        }
        return {200, "OK", sign_in_result_page(language, true, kSignedIn), std::move(outcome)};
    }
    return {400, "Bad Request", sign_in_result_page(language, false, provider.missing_credential),
            failed(std::string(provider.missing_credential))};
}

// Limits the page to the three values ja, ko and en; the result is placed in the lang attribute
// without escaping, so no other text may come out of here.
std::string page_language(std::string_view language) {
    auto resolved = core::resolve_locale(language);
    return resolved == "ja" || resolved == "ko" ? resolved : std::string("en");
}

// The message can contain text from the callback's query, so markup characters must not reach the
// page as markup. Quotes are left alone: the result belongs between tags, not in an attribute.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            // The narrower second-byte ranges keep out overlong forms after E0 and F0, surrogates
            // after ED and values above U+10FFFF after F4.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid beginning of a sequence is replaced as one character.
        std::size_t j = i + 1;
        bool valid = true;
        for (std::size_t k = 1; k < width; ++k, ++j) {
            if (j >= bytes.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(bytes[j]);
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi) {
                valid = false;
                break;
            }
        }
        if (valid) {
            out.append(bytes.substr(i, width));
        } else {
            out += kReplacement;
        }
        // The byte that broke a sequence is not skipped but read again as a possible start: E2 82
        // 41 gives one U+FFFD and then "A".
        i = j;
    }
    return out;
}

// Gathers raw bytes first and checks them as UTF-8 only at the end, because one character can span
// several escapes: %C3%A9 is two bytes but one character. A cut-off "%4" or a non-hex "%zz" is
// kept as it stands.
std::string percent_decode_query_component(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
                   base::hex_digit_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return utf8_lossy(bytes);
}

// Splits at & and at the first = before decoding, so escaped separators stay part of the text. The
// query "state=a%26b&&code=x=y&flag" gives (state, "a&b"), (code, "x=y") and (flag, ""); the empty
// piece between the two & is dropped.
QueryPairs parse_callback_query(std::string_view target) {
    QueryPairs pairs;
    const auto question = target.find('?');
    if (question == std::string_view::npos) return pairs;
    std::string_view query = target.substr(question + 1);
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const auto equals = piece.find('=');
            const std::string_view key = piece.substr(0, equals);
            const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            pairs.emplace_back(percent_decode_query_component(key), percent_decode_query_component(value));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

// A missing key and an empty value look the same to callers. With duplicates the first pair
// counts, even when it is empty: "code=&code=x" yields the empty text.
std::string find_query_value(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [name, value] : pairs) {
        if (name == key) return value;
    }
    return {};
}

// Looks for a whole-message match first, then for a refusal prefix, after which the provider's own
// words are kept untranslated.
std::string oauth_callback_messages(std::string_view language, std::string_view message) {
    const auto resolved = core::resolve_locale(language);
    if (resolved != "ja" && resolved != "ko") return std::string(message);
    const bool ja = resolved == "ja";
    struct Exact {
        std::string_view english, ja, ko;
    };
    static constexpr std::array<Exact, 5> kExact{{
        {"The Google sign-in callback is missing code.", "Googleでのログインに必要なcodeを受け取れませんでした。",
         "Google 로그인에 필요한 code가 전달되지 않았어요."},
        {kStateCheckFailed, "ログイン状態を確認できませんでした。もう一度お試しください。",
         "로그인 상태를 확인하지 못했어요. 다시 시도해 주세요."},
        {"The Facebook callback is missing a credential.", "Facebookからのログイン情報を受け取れませんでした。",
         "Facebook 로그인에 필요한 인증 정보가 누락됐어요."},
        {"The Apple sign-in callback is missing id_token.", "Appleでのログインに必要なid_tokenを受け取れませんでした。",
         "Apple 로그인에 필요한 id_token이 전달되지 않았어요."},
        {kSignedIn, "ログインしました。このウィンドウを閉じて、アプリに戻ってください。",
         "로그인에 성공했어요!\n이제 이 창을 닫고 Pembly Nook으로 돌아가셔도 돼요."},
    }};
    for (const auto& entry : kExact) {
        if (message == entry.english) return std::string(ja ? entry.ja : entry.ko);
    }
    struct Refused {
        std::string_view prefix, ja, ko;
    };
    // These prefixes lack the trailing space of the provider table, so a refusal whose error was
    // only blanks, and which was trimmed to "Google refused sign-in:", still matches.
    static constexpr std::array<Refused, 3> kRefused{{
        {"Facebook refused sign-in:", "Facebookでのログインが拒否されました：", "Facebook에서 로그인을 거부했어요: "},
        {"Apple refused sign-in:", "Appleでのログインが拒否されました：", "Apple에서 로그인 요청을 거부했어요. "},
        {"Google refused sign-in:", "Googleでのログインが拒否されました：", "Google에서 로그인 요청을 거부했어요. "},
    }};
    for (const auto& entry : kRefused) {
        if (!message.starts_with(entry.prefix)) continue;
        std::string_view detail = message.substr(entry.prefix.size());
        // Only the start of the detail is trimmed.
        const auto trimmed = base::trim_unicode_space(detail);
        // The trimmed view points into detail, so the distance between the two starts is the
        // number of leading blank bytes: "  denied " gives 2 and leaves "denied ".
        detail = trimmed.empty() ? std::string_view() : detail.substr(static_cast<std::size_t>(trimmed.data() - detail.data()));
        if (ja) return std::string(entry.ja) + std::string(detail);
        // The Korean forms start with a letter, so trimming both ends only drops what trails.
        return std::string(base::trim_unicode_space(std::string(entry.ko) + std::string(detail)));
    }
    return std::string(message);
}

std::string sign_in_result_page(std::string_view language, bool success, std::string_view message) {
    const auto lang = page_language(language);
    const auto text = escape_html(oauth_callback_messages(lang, message));
    const std::string colour = success ? "#22c55e" : "#ef4444";
    const std::string mark = success ? "\xE2\x9C\x93" : "\xE2\x9C\x97";
    std::string page;
    page += "<!doctype html>\n";
    page += "<html lang=\"" + lang + "\"><head><meta charset=\"utf-8\"><title>Pembly Nook</title>\n";
    page += "<style>\n";
    page += "  body { display: flex; align-items: center; justify-content: center; min-height: 100vh; margin: 0; "
            "font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif; background: #fafafa; }\n";
    page += "  .card { text-align: center; padding: 32px 48px; background: white; border-radius: 12px; "
            "box-shadow: 0 2px 8px rgba(0,0,0,0.08); max-width: 480px; }\n";
    page += "  .icon { font-size: 48px; color: " + colour + "; margin-bottom: 16px; line-height: 1; }\n";
    page += "  .msg { color: #333; font-size: 14px; white-space: pre-line; }\n";
    page += "</style></head>\n";
    page += "<body><div class=\"card\"><div class=\"icon\">" + mark + "</div><div class=\"msg\">" + text +
            "</div></div>\n";
    page += "<script>setTimeout(function () { window.close(); }, 800);</script>\n";
    page += "</body></html>";
    return page;
}

std::string sign_in_callback_response(int status, std::string_view reason, std::string_view body) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    // Counts bytes, not characters, as HTTP requires; a Japanese or Korean page has more bytes
    // than characters.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    return response;
}

// The token must not be null, as it is dereferenced before the first wait. Silent connections and
// requests off the callback path keep the loop going; an answered callback ends it, even one with
// a wrong state.
CallbackOutcome serve_sign_in_callback(SignInProvider which, platform::LoopbackListener listener,
                                       std::string expected_state, OAuthPollTokenRef token, std::string language,
                                       const runtime::Clock& clock, const CallbackServerTimings& timings,
                                       const std::function<void()>& on_waiting) {
    const auto& provider = table(which);
    // The limit covers the whole run, the on_waiting call included, and a new connection does not
    // extend it.
    const RunGuard guard{*token, clock, clock.now() + timings.run_limit, timings};
    if (on_waiting) on_waiting();
    auto write = [&](platform::LoopbackConnection& connection, int status, std::string_view reason,
                     std::string_view body) -> base::Status {
        if (auto written = connection.write_all(sign_in_callback_response(status, reason, body), timings.write_wait);
            !written) {
            return base::fail("Failed to write the sign-in callback response: " + written.error());
        }
        return base::ok();
    };
    while (true) {
        // When both apply here, the time-out is reported rather than the cancel; while a request
        // is being read the order is the other way round.
        if (guard.past_deadline()) return failed(std::string(provider.timeout));
        if (token->is_cancelled()) return cancelled();
        auto accepted = listener.accept(timings.poll);
        if (!accepted) return failed(std::string(provider.accept_failure) + accepted.error());
        if (!accepted->has_value()) continue;
        auto connection = std::move(**accepted);
        auto request = read_sign_in_callback(connection, guard);
        switch (request.end) {
            case RequestRead::End::Cancelled: return cancelled();
            case RequestRead::End::Deadline: return failed(std::string(provider.timeout));
            case RequestRead::End::Failed: return failed(std::move(request.error));
            // This continue belongs to the while loop and lets go of the connection, whereas the
            // break below only leaves the switch.
            case RequestRead::End::NoRequest: continue;
            case RequestRead::End::Request: break;
        }
        // The target carries the query as well, so only its beginning is compared. Other requests
        // a browser may send, such as one for an icon, get a 404 and do not use up the run.
        if (request.method != "GET" || !std::string_view(request.target).starts_with(provider.path)) {
            if (auto written = write(connection, 404, "Not Found", "Not found."); !written) return failed(written.error());
            continue;
        }
        auto answer = answer_callback(which, request.target, expected_state, language);
        // The outcome is returned only once the page has been written; a failed write replaces it
        // with the write error, even when a credential had arrived.
        if (auto written = write(connection, answer.status, answer.reason, answer.body); !written) {
            return failed(written.error());
        }
        return std::move(answer.outcome);
    }
}

}  // namespace account
