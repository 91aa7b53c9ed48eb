/*
 * Parses two compiled-in JSON catalogues, the known languages and the native texts, and picks
 * texts for a locale from them. Locale text of any shape is first cut down to a catalogue tag,
 * then replaced by the default unless that language is released, and the message and title lookups
 * work on the result. The language in use comes from the shared settings, read under their lock.
 * After that setting changes, propagate_locale_change has to run for open windows to take their
 * new titles.
 */
#include "core/locale_config.hpp"

#include "base/fatal.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "shell/app.hpp"

namespace core {
namespace {

// The pages carry the same manifest; nativeName and fontProfile serve only them.
constexpr std::string_view kManifestJson = R"json({
  "defaultLocale": "en",
  "locales": {
    "en": {"released": true, "preview": false, "nativeName": "English", "fontProfile": "latin"},
    "ja": {"released": true, "preview": true, "nativeName": "日本語", "fontProfile": "japanese"},
    "ko": {"released": true, "preview": true, "nativeName": "한국어", "fontProfile": "korean"},
    "es": {"released": false, "preview": false, "nativeName": "Español", "fontProfile": "latin"}
  }
})json";

constexpr std::string_view kNativeMessagesJson = R"json({
  "en": {"openApp": "Open Pemblynook", "closeApp": "Close Pemblynook", "openAsk": "Open Ask",
         "closeAsk": "Close Ask", "show": "Show Pet", "hide": "Hide Pet", "quit": "Exit",
         "scale": "Display size", "noPet": " (no pet yet)", "awayUntil": " (exploring, back at {time})",
         "pagesStopped": "Pembly Nook's windows stopped working several times in a row, so they were not opened again. Please restart Pembly Nook."},
  "ja": {"openApp": "アプリを開く", "closeApp": "アプリを閉じる", "openAsk": "質問を開く",
         "closeAsk": "質問を閉じる", "show": "ペットを表示", "hide": "ペットを非表示にする", "quit": "終了",
         "scale": "表示サイズ", "noPet": "（ペットがまだいません）", "awayUntil": "（探検中・{time} に戻ります）",
         "pagesStopped": "Pembly Nook の画面が続けて停止したため、再表示を止めました。Pembly Nook を再起動してください。"},
  "ko": {"openApp": "앱 열기", "closeApp": "앱 닫기", "openAsk": "Ask 열기", "closeAsk": "Ask 닫기",
         "show": "펫 표시", "hide": "펫 숨기기", "quit": "종료", "scale": "표시 크기",
         "noPet": " (아직 펫이 없어요)", "awayUntil": " (탐험 중, {time}에 돌아와요)",
         "pagesStopped": "Pembly Nook 화면이 연달아 멈춰서 다시 열지 않았어요. Pembly Nook을 다시 시작해 주세요."},
  "es": {"openApp": "Abrir app", "closeApp": "Cerrar app", "openAsk": "Abrir Ask", "closeAsk": "Cerrar Ask",
         "show": "Mostrar mascota", "hide": "Ocultar mascota", "quit": "Salir", "scale": "Tamaño en pantalla",
         "noPet": " (aún no hay mascota)", "awayUntil": " (explorando, vuelve a las {time})",
         "pagesStopped": "Las ventanas de Pembly Nook dejaron de funcionar varias veces seguidas y no se volvieron a abrir. Reinicia Pembly Nook."}
})json";

// Malformed JSON, a missing key and a value of the wrong type are all fatal; at() and get() throw
// for the last two. Locale is filled by position and both members are bool, so a swapped pair
// would still compile.
Manifest parse_manifest() {
    auto parsed = base::parse_json(kManifestJson);
    if (!parsed) base::fatal("bundled locale manifest must be valid");
    try {
        Manifest manifest;
        manifest.default_locale = parsed->at("defaultLocale").get<std::string>();
        for (const auto& [tag, entry] : parsed->at("locales").items()) {
            manifest.locales[tag] = Locale{entry.at("released").get<bool>(), entry.at("preview").get<bool>()};
        }
        return manifest;
    } catch (const nlohmann::json::exception&) {
        base::fatal("bundled locale manifest must be valid");
    }
}

std::map<std::string, NativeMessages, std::less<>> parse_native_messages() {
    auto parsed = base::parse_json(kNativeMessagesJson);
    if (!parsed) base::fatal("bundled native messages must be valid");
    try {
        std::map<std::string, NativeMessages, std::less<>> catalogue;
        for (const auto& [tag, entry] : parsed->items()) {
            // Filled by position: the order must follow the fields of NativeMessages, since eleven
            // strings in another order would still compile. at() makes each text required in every
            // language, so Spanish has to be complete although it is unreleased.
            catalogue[tag] =
                NativeMessages{entry.at("openApp").get<std::string>(), entry.at("closeApp").get<std::string>(),
                               entry.at("openAsk").get<std::string>(), entry.at("closeAsk").get<std::string>(),
                               entry.at("show").get<std::string>(),    entry.at("hide").get<std::string>(),
                               entry.at("quit").get<std::string>(),    entry.at("scale").get<std::string>(),
                               entry.at("noPet").get<std::string>(),   entry.at("awayUntil").get<std::string>(),
                               entry.at("pagesStopped").get<std::string>()};
        }
        return catalogue;
    } catch (const nlohmann::json::exception&) {
        base::fatal("bundled native messages must be valid");
    }
}

}  // namespace

// The static is built once, on the first call, even if several threads arrive together, and
// callers may keep the reference.
const Manifest& load_locale_manifest() {
    static const Manifest manifest = parse_manifest();
    return manifest;
}

const std::map<std::string, NativeMessages, std::less<>>& load_native_messages() {
    static const auto catalogue = parse_native_messages();
    return catalogue;
}

const std::string& default_locale() { return load_locale_manifest().default_locale; }

std::string normalize_locale_tag(std::string_view text) {
    std::string_view trimmed = base::trim_unicode_space(text);
    // Without a separator find_first_of gives npos and substr keeps the whole text. "ko-KR"
    // becomes "ko"; empty text matches no tag and ends at the default.
    trimmed = trimmed.substr(0, trimmed.find_first_of("-_"));
    const std::string tag = base::ascii_lower(trimmed);
    const auto& manifest = load_locale_manifest();
    if (manifest.locales.contains(tag)) return tag;
    return manifest.default_locale;
}

std::string resolve_locale(std::string_view text) {
    std::string tag = normalize_locale_tag(text);
    const auto& manifest = load_locale_manifest();
    auto found = manifest.locales.find(tag);
    // Only the released flag decides and preview is not consulted: "ja" has both and passes, while
    // "es" is known but unreleased and gives "en".
    if (found != manifest.locales.end() && found->second.released) return tag;
    return manifest.default_locale;
}

std::string current_locale(const shell::App& app) {
    auto state = app.try_state<AppState>();
    if (!state) return default_locale();
    auto settings = state->settings.lock();
    if (!settings) return default_locale();
    // The setting may hold any locale text, so it is resolved here, and callers get a released tag
    // or the default.
    return resolve_locale((*settings)->locale);
}

const NativeMessages& native_messages_for_locale(std::string_view locale) {
    const auto& catalogue = load_native_messages();
    auto found = catalogue.find(resolve_locale(locale));
    // Reached only when a resolved language has no messages, so releasing a language in the
    // manifest needs its texts in the other catalogue too.
    if (found == catalogue.end()) base::fatal("default native messages must exist");
    return found->second;
}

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
    const std::string language = resolve_locale(locale);
    for (const auto& row : kRows) {
        if (row.label != label) continue;
        if (language == "ja") return std::string(row.ja);
        if (language == "ko") return std::string(row.ko);
        // Any language besides Japanese and Korean takes the English column, so a newly released
        // one needs its own column and branch.
        return std::string(row.en);
    }
    // Labels outside the table, such as "main", get the plain program name.
    return "Pembly Nook";
}

void propagate_locale_change(const shell::App& app) {
    // Read once, so the windows all change to the same language, and the settings lock is released
    // again before any title is set. A label without a window is skipped, and a failed title is
    // ignored so that the rest still get theirs.
    const std::string locale = current_locale(app);
    for (const char* label : {"ask", "reminder", "pet", "assistant-tutorial"}) {
        if (auto window = app.get_window(label)) (void)window->set_title(localized_window_title(locale, label));
    }
}

}  // namespace core
