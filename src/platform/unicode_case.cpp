#include "platform/unicode_case.hpp"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <glib.h>

#include "base/utf8.hpp"

namespace platform {

namespace {

void lower_ascii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// GLib's lowering of the whole text; its answer ends at a NUL, so each run
// between NULs is lowered on its own.
std::string lowercase_with_glib(std::string_view text) {
    std::string result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', from);
        const std::string_view run = text.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from);
        gchar* lowered = g_utf8_strdown(run.data(), static_cast<gssize>(run.size()));
        result += lowered;
        g_free(lowered);
        if (nul == std::string_view::npos) return result;
        result += '\0';
        from = nul + 1;
    }
}

// Locales whose lower case differs from the default for some letters (dotted and
// dotless i); GLib handles them itself.
bool locale_has_own_lower_case() {
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    if (locale == nullptr) return false;
    return std::strncmp(locale, "tr", 2) == 0 || std::strncmp(locale, "az", 2) == 0 ||
           std::strncmp(locale, "lt", 2) == 0;
}

// The lower case of each character of the Basic Multilingual Plane, made once:
// looking a character up is far cheaper than asking GLib per character.
const char32_t* basic_plane_lower() {
    static const std::unique_ptr<char32_t[]> table = [] {
        auto lower = std::make_unique<char32_t[]>(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) lower[c] = g_unichar_tolower(c);
        return lower;
    }();
    return table.get();
}

// The lower case of one character, the two characters lowered by GLib aside.
char32_t lower_of(char32_t c) { return c < 0x10000 ? basic_plane_lower()[c] : g_unichar_tolower(c); }

// (lower case, character) for each character that is not its own lower case, sorted.
const std::vector<std::pair<char32_t, char32_t>>& lowered_characters() {
    static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
        std::vector<std::pair<char32_t, char32_t>> found;
        for (char32_t c = 0; c < 0x110000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const char32_t lower = lower_of(c);
            if (lower != c) found.emplace_back(lower, c);
        }
        // Capital I with a dot becomes "i" and a combining dot; capital sigma becomes
        // a final or a medial sigma.
        found.emplace_back(U'i', 0x130);
        found.emplace_back(0x307, 0x130);
        found.emplace_back(0x3C2, 0x3A3);
        found.emplace_back(0x3C3, 0x3A3);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }();
    return pairs;
}

}  // namespace

std::string lowercase_utf8(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x80) ++first;
    if (first == text.size()) {
        std::string lower(text);
        lower_ascii(lower);
        return lower;
    }
    // Capital I with a dot lowers to two characters and capital sigma to a form
    // that depends on the next letter: GLib lowers text holding them.
    if (locale_has_own_lower_case() || text.find("\xC4\xB0") != std::string_view::npos ||
        text.find("\xCE\xA3") != std::string_view::npos) {
        return lowercase_with_glib(text);
    }
    const char32_t* lower = basic_plane_lower();
    std::string result(text.substr(0, first));
    lower_ascii(result);
    result.reserve(text.size());
    const char* p = text.data() + first;
    const char* const end = text.data() + text.size();
    while (p < end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            result += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c >= 0x110000) {  // not well-formed: kept as it is
            result += *p++;
            continue;
        }
        base::append_utf8(result, c < 0x10000 ? lower[c] : g_unichar_tolower(c));
        p = g_utf8_next_char(p);
    }
    return result;
}

std::optional<std::vector<char32_t>> lowercase_sources(char32_t c) {
    if (locale_has_own_lower_case()) return std::nullopt;
    std::vector<char32_t> sources;
    if (c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF) && lower_of(c) == c) sources.push_back(c);
    const auto& pairs = lowered_characters();
    auto at = std::lower_bound(pairs.begin(), pairs.end(), std::pair<char32_t, char32_t>{c, 0});
    for (; at != pairs.end() && at->first == c; ++at) sources.push_back(at->second);
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    return sources;
}

void append_lowercase(std::string& out, char32_t c, std::string_view after) {
    if (c == 0x130) {
        out += "i\xCC\x87";
    } else if (c == 0x3A3) {
        std::size_t span = 1;
        const std::size_t next = after.empty() ? 0 : base::utf8_sequence_length(after, 0, &span);
        std::string text = "\xCE\xA3";
        text += after.empty() ? std::string_view() : next == 0 ? "\xEF\xBF\xBD" : after.substr(0, next);
        out += lowercase_utf8(text).substr(0, 2);  // both sigmas take two bytes
    } else {
        base::append_utf8(out, lower_of(c));
    }
}

}  // namespace platform
