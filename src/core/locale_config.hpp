#pragma once
// The languages the program knows and its own texts in each: tray labels and the
// titles of the windows it creates. Both catalogues are compiled in and read once.
#include <map>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace core {

struct Locale {
    bool released = false;
    bool preview = false;
};

struct Manifest {
    std::string default_locale;
    std::map<std::string, Locale, std::less<>> locales;
};

struct NativeMessages {
    std::string open_app;
    std::string close_app;
    std::string open_ask;
    std::string close_ask;
    std::string show;
    std::string hide;
    std::string quit;
    std::string scale;
    // Added to a pet item that does nothing because there is no pet yet.
    std::string no_pet;
    // Added to the pet's item while a Skill has it out exploring; "{time}" is when it comes back.
    std::string away_until;
    // Shown when the windows' pages kept crashing and are no longer brought back.
    std::string pages_stopped;
};

const Manifest& load_locale_manifest();
const std::map<std::string, NativeMessages, std::less<>>& load_native_messages();

// The catalogue tag for any locale text ("ja_JP " -> "ja", "zh" -> the default).
std::string normalize_locale_tag(std::string_view text);
// A released catalogue tag for any locale text ("es-ES" -> "en").
std::string resolve_locale(std::string_view text);
const std::string& default_locale();

// The language the native texts use now; the default when the settings lock is poisoned.
std::string current_locale(const shell::App& app);
const NativeMessages& native_messages_for_locale(std::string_view locale);
std::string localized_window_title(std::string_view locale, std::string_view label);
// Re-titles the open Ask, reminder, pet and assistant tutorial windows.
void propagate_locale_change(const shell::App& app);

}  // namespace core
