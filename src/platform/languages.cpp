/*
 * Turns locale environment values into an ordered list of language tags; the environment is read
 * only in the last function, so the parsing depends on its arguments alone.
 */
#include "platform/languages.hpp"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// "ja_JP.UTF-8@variant" -> "ja-JP"; nothing for the C locale.
std::string as_language_tag(std::string_view locale) {
    // Cutting the suffix before the test lets "C.UTF-8" count as "C"; with neither mark present,
    // the whole string stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string tag(locale);
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

}  // namespace

std::vector<std::string> preferred_ui_languages_from(const char* language, const char* lc_all,
                                                     const char* lc_messages, const char* lang) {
    std::vector<std::string> out;
    auto add = [&](std::string_view value) {
        std::string tag = as_language_tag(value);
        if (!tag.empty()) out.push_back(std::move(tag));
    };
    if (language != nullptr) {
        std::string_view list(language);
        while (!list.empty()) {
            auto colon = list.find(':');
            add(list.substr(0, colon));
            // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever on the
            // last entry.
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    // The first locale category that is set names the language of the session.
    for (const char* value : {lc_all, lc_messages, lang}) {
        // An empty value counts as unset, but LC_ALL="C" still ends the search: it adds nothing
        // and LANG is not consulted.
        if (value != nullptr && *value != '\0') {
            add(value);
            break;
        }
    }
    return out;
}

std::vector<std::string> preferred_ui_languages() {
    return preferred_ui_languages_from(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                       std::getenv("LANG"));
}

}  // namespace platform
