/*
 * Checks against one table which language tags, in which order, come from four locale settings
 * passed as arguments.
 */
#include "platform/languages.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PreferredLanguages, ComeFromLanguageThenTheFirstLocaleCategorySet) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::vector<std::string> expected;
    };
    // A LANGUAGE of "ko:en" with LANG "fr_FR.UTF-8" gives ko, en, fr-FR. Null and empty both count
    // as unset, and C or POSIX adds nothing.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", {"ja-JP"}},
        {"ko:en", nullptr, nullptr, "fr_FR.UTF-8", {"ko", "en", "fr-FR"}},
        {nullptr, "de_DE@euro", "ja_JP", "fr_FR", {"de-DE"}},
        {nullptr, "", "ja_JP.UTF-8", "fr_FR", {"ja-JP"}},
        {nullptr, nullptr, nullptr, "C.UTF-8", {}},
        {"", nullptr, nullptr, "POSIX", {}},
        {nullptr, nullptr, nullptr, nullptr, {}},
        {"::ja::", nullptr, nullptr, nullptr, {"ja"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::preferred_ui_languages_from(c.language, c.lc_all, c.lc_messages, c.lang), c.expected);
    }
}

}  // namespace
