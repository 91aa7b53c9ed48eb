/*
 * Picks a window's title from a fixed table by label and language, and reads the language setting
 * from the shared state. Title lookup takes any locale text and reduces it to one of three
 * languages itself.
 */
#include "core/native_texts.hpp"

#include "core/app_state.hpp"
#include "shell/app.hpp"

namespace core {
namespace {

enum class TitleLanguage { En, Ja, Ko };

// Compares only the part before the first '-' or '_', case-sensitively: "ja_JP" gives Japanese,
// "JA" falls to English.
TitleLanguage title_language(std::string_view locale) {
    auto primary = locale.substr(0, locale.find_first_of("-_"));
    if (primary == "ja") return TitleLanguage::Ja;
    if (primary == "ko") return TitleLanguage::Ko;
    return TitleLanguage::En;
}

}  // namespace

std::string localized_window_title(std::string_view locale, std::string_view label) {
    struct Row {
        std::string_view label, en, ja, ko;
    };
    static constexpr Row kRows[] = {
        {"ask", "Ask", "質問", "질문하기"},
        {"pet", "Pembly Nook Pet", "Pembly Nookのペット", "Pembly Nook 반려동물"},
        {"reminder", "Pembly Nook Reminder", "Pembly Nookのリマインダー", "Pembly Nook 리마인더"},
        {"assistant-tutorial", "Assistant Tutorial", "アシスタントの使い方", "어시스턴트 사용법"},
    };
    const auto language = title_language(locale);
    for (const auto& row : kRows) {
        if (row.label != label) continue;
        switch (language) {
            case TitleLanguage::Ja: return std::string(row.ja);
            case TitleLanguage::Ko: return std::string(row.ko);
            case TitleLanguage::En: return std::string(row.en);
        }
    }
    return "Pembly Nook";
}

std::string current_locale(const shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return "en";
    auto settings = state->settings.lock();
    if (!settings) return "en";
    // Returned exactly as stored, region included, so a caller comparing languages has to cut it
    // down first.
    return (*settings)->locale;
}

}  // namespace core
