#include "shell/opener.hpp"

#include "base/text.hpp"
#include "platform/desktop_opener.hpp"

#include <array>
#include <optional>
#include <string>

#include "shell/arguments.hpp"
#include "shell/replies.hpp"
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

// Control characters, line breaks, and characters a reader cannot see or that
// change the reading direction (Unicode's default-ignorable code points):
// handlers split on them or show something else than what gets opened.
bool hidden(char32_t point) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr std::array<Range, 20> kHidden{{
        {0x0000, 0x001F}, {0x007F, 0x009F},  // control characters
        {0x00AD, 0x00AD},                    // soft hyphen
        {0x034F, 0x034F},                    // combining grapheme joiner
        {0x061C, 0x061C},                    // Arabic letter mark
        {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180F},
        {0x200B, 0x200F},  // zero widths, direction marks
        {0x2028, 0x2029},  // line and paragraph separators
        {0x202A, 0x202E},  // direction embeddings and overrides
        {0x2060, 0x206F},  // word joiner, invisible operators, direction isolates
        {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
        {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    }};
    for (const Range& range : kHidden) {
        if (point >= range.first && point <= range.last) return true;
    }
    return false;
}

// Blanks a reader does see: the space separators.
bool blank(char32_t point) {
    return point == 0x20 || point == 0xA0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200A) ||
           point == 0x202F || point == 0x205F || point == 0x3000;
}

bool clean_text(std::string_view url, bool blanks_allowed) {
    for (std::size_t at = 0; at < url.size();) {
        auto point = next_code_point(url, at);
        if (!point || hidden(*point) || (!blanks_allowed && blank(*point))) return false;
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
    auto url = shell::read_text(shell::ArgumentRequest{"open_url", "url", call});
    if (!url) {
        shell::answer(call.reply, base::Status(base::fail(std::move(url.error()))));
        return;
    }
    // The window's URL scope first, then our own check of the text itself.
    if (const auto& authorize = call.app.config().authorize_url) {
        if (auto permitted = authorize(*url, call.window_label); !permitted) {
            shell::answer(call.reply, permitted);
            return;
        }
    }
    // "with" would name a program to run; the desktop's own choice is the only one taken.
    if (auto allowed = check_openable_url(*url); !allowed) {
        shell::answer(call.reply, allowed);
        return;
    }
    if (auto opened = open_on_desktop(call.app, *url); !opened) {
        shell::answer(call.reply, base::Status(base::fail("Failed to open url " + *url + ": " + opened.error())));
        return;
    }
    shell::answer(call.reply, base::ok());
}

}  // namespace

base::Status check_url_text(std::string_view url) {
    // Browsers read a backslash as a slash, so the host they see would not be the one checked here.
    if (!clean_text(url, true) || url.find('\\') != std::string_view::npos) {
        return base::fail("Not allowed to open url " + std::string(url));
    }
    return base::ok();
}

base::Status check_openable_url(std::string_view url) {
    auto refuse = [url] { return base::fail("Not allowed to open url " + std::string(url)); };
    if (!check_url_text(url) || !clean_text(url, false)) return refuse();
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

base::Status open_on_desktop(const App& app, const std::string& url) {
    if (auto handler = app.try_state<UrlHandler>(); handler && handler->open) return handler->open(url);
    return platform::open_uri_with_desktop(url);
}

Plugin opener_plugin() { return Plugin{"opener", {{"open_url", open_url}}}; }

}  // namespace shell
