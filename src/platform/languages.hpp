#pragma once
// The user's preferred interface languages, most preferred first.
#include <string>
#include <vector>

namespace platform {

// From LANGUAGE (a colon list), then LC_ALL, LC_MESSAGES and LANG, as language tags
// ("ja_JP.UTF-8" gives "ja-JP"); "C" and "POSIX" name no language.
std::vector<std::string> preferred_ui_languages();

// The same rule over given values, for tests: LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> preferred_ui_languages_from(const char* language, const char* lc_all,
                                                     const char* lc_messages, const char* lang);

}  // namespace platform
