/*
 * Checks how a language tag becomes a supported language, and which window titles and native texts
 * follow from it. Normalising maps a tag to a catalogue entry; resolving goes one step further and
 * swaps a language that is not released for English. Titles and native messages are looked up by
 * the resolved language, so Spanish input gets English text although Spanish is in the catalogue.
 */
#include "core/locale_config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LocaleConfig, TagsNormaliseToTheCatalogueAndResolveToReleasedLanguages) {
    struct Case {
        const char* text;
        const char* normalized;
        const char* resolved;
    };
    // The two results differ for "es": it normalises to "es" but resolves to "en". "zh-CN" is "en"
    // at both steps. The part before "-" or "_" decides, whatever its case, so "-ja", where that
    // part is empty, falls back to English.
    const Case cases[] = {
        {"ja-JP", "ja", "ja"},     {"ja_JP", "ja", "ja"},   {" KO ", "ko", "ko"},
        {"\xE3\x80\x80ko\t", "ko", "ko"},  // ideographic space counts as white space
        {"es-ES", "es", "en"},     {"es", "es", "en"},      {"zh-CN", "en", "en"},
        {"pt", "en", "en"},        {"", "en", "en"},        {"EN-gb", "en", "en"},
        {"jA", "ja", "ja"},        {"-ja", "en", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::normalize_locale_tag(c.text), c.normalized) << c.text;
        EXPECT_EQ(core::resolve_locale(c.text), c.resolved) << c.text;
    }
}

TEST(LocaleConfig, WindowTitlesFollowTheResolvedLanguage) {
    struct Case {
        const char* locale;
        const char* label;
        const char* title;
    };
    const Case cases[] = {
        {"ja", "ask", "質問"},
        {"ko", "pet", "Pembly Nook 반려동물"},
        {"ja_JP", "reminder", "Pembly Nookのリマインダー"},
        {"ko", "assistant-tutorial", "어시스턴트 사용법"},
        {"es", "pet", "Pembly Nook Pet"},  // not released: English
        {"ja", "main", "Pembly Nook"},
        {"ko", "screensaver", "Pembly Nook"},
        {"ja", "Ask", "Pembly Nook"},  // labels match exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::localized_window_title(c.locale, c.label), c.title) << c.locale << " " << c.label;
    }
}

TEST(LocaleConfig, NativeMessagesExistForEveryResolvableLanguage) {
    EXPECT_EQ(core::native_messages_for_locale("ja").quit, "終了");
    EXPECT_EQ(core::native_messages_for_locale("ko").scale, "표시 크기");
    EXPECT_EQ(core::native_messages_for_locale("es").quit, "Exit");
    EXPECT_EQ(core::native_messages_for_locale("xx").open_app, "Open Pemblynook");
    const auto& manifest = core::load_locale_manifest();
    EXPECT_EQ(manifest.default_locale, "en");
    // Unreleased languages are covered too, so a locale added to the manifest needs its native
    // messages at once, before its release.
    for (const auto& [tag, locale] : manifest.locales) {
        EXPECT_TRUE(core::load_native_messages().contains(tag)) << tag;
    }
    // The "es" rows above expect English because of this flag; releasing Spanish means changing
    // them as well.
    EXPECT_FALSE(manifest.locales.at("es").released);
}

}  // namespace
