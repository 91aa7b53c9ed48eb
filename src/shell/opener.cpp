#include "shell/opener.hpp"

#include "base/text.hpp"
#include <gio/gio.h>

#include <array>
#include <optional>
#include <string>

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "shell/command_call.hpp"

namespace shell {
namespace {


// The next code point of UTF-8 text, or nothing when the bytes are not UTF-8.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past Unicode hide characters from a check like this one.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    at += length;
    return point;
}

// Characters that a reader cannot see or that change how the address reads:
// handlers split on them or show something else than what gets opened.
bool hidden_or_blank(char32_t point) {
    constexpr std::array<char32_t, 9> blanks{0x00A0, 0x1680, 0x180E, 0x2028, 0x2029,
                                             0x202F, 0x205F, 0x3000, 0xFEFF};
    if (point <= 0x20 || (point >= 0x7F && point <= 0x9F)) return true;
    if (point >= 0x2000 && point <= 0x200F) return true;  // spaces, zero widths, direction marks
    if (point >= 0x202A && point <= 0x202E) return true;  // direction overrides
    if (point >= 0x2066 && point <= 0x2069) return true;  // direction isolates
    for (char32_t blank : blanks) {
        if (point == blank) return true;
    }
    return false;
}

bool clean_text(std::string_view url) {
    for (std::size_t at = 0; at < url.size();) {
        auto point = next_code_point(url, at);
        if (!point || hidden_or_blank(*point)) return false;
    }
    return true;
}

bool host_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes past ASCII belong to international names; UTF-8 was checked before.
    if (byte >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool all_digits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "//[user@]host[:port]" up to the path, query or fragment.
bool has_host(std::string_view rest) {
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        const std::string_view address = authority.substr(1, close - 1);
        if (address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
        const std::string_view after = authority.substr(close + 1);
        return after.empty() || (after.starts_with(':') && all_digits(after.substr(1)));
    }
    std::string_view host = authority;
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (!all_digits(authority.substr(colon + 1))) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
        if (!host_character(c)) return false;
    }
    return true;
}

void open_url(CommandCall call) {
    auto url = commands::read_text(commands::ArgumentRequest{"open_url", "url", call});
    if (!url) {
        commands::answer(call.reply, base::Status(base::fail(std::move(url.error()))));
        return;
    }
    // The window's URL scope first, then our own check of the text itself.
    if (const auto& authorize = call.app.config().authorize_url) {
        if (auto permitted = authorize(*url, call.window_label); !permitted) {
            commands::answer(call.reply, permitted);
            return;
        }
    }
    // "with" would name a program to run; the desktop's own choice is the only one taken.
    if (auto allowed = check_openable_url(*url); !allowed) {
        commands::answer(call.reply, allowed);
        return;
    }
    // GIO asks the desktop for the scheme's handler and starts it without a shell.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
        std::string text = "Failed to open url " + *url;
        if (error != nullptr) {
            text += ": ";
            text += error->message;
            g_error_free(error);
        }
        commands::answer(call.reply, base::Status(base::fail(std::move(text))));
        return;
    }
    commands::answer(call.reply, base::ok());
}

}  // namespace

base::Status open_with_default_handler(const std::string& url) {
    // GIO asks the desktop for the scheme's handler and starts it without a shell.
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return base::ok();
    std::string text = "no handler accepted the address";
    if (error != nullptr) {
        text = error->message;
        g_error_free(error);
    }
    return base::fail(std::move(text));
}

base::Status check_openable_url(std::string_view url) {
    auto refuse = [url] { return base::fail("Not allowed to open url " + std::string(url)); };
    // Browsers read a backslash as a slash, so the host they see would not be the one checked here.
    if (!clean_text(url) || url.find('\\') != std::string_view::npos) return refuse();
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return refuse();
    const std::string_view scheme = url.substr(0, colon);
    const std::string_view rest = url.substr(colon + 1);
    if (base::same_ignoring_ascii_case(scheme, "http") || base::same_ignoring_ascii_case(scheme, "https")) {
        return has_host(rest) ? base::ok() : refuse();
    }
    if (base::same_ignoring_ascii_case(scheme, "mailto") || base::same_ignoring_ascii_case(scheme, "tel")) return base::ok();
    return refuse();
}

Plugin opener_plugin() { return Plugin{"opener", {{"open_url", open_url}}}; }

}  // namespace shell
