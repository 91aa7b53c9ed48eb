#pragma once
// Window titles in the user's language, and the language now in force.
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace core {

std::string localized_window_title(std::string_view locale, std::string_view label);

// The settings' locale; the default language when the settings lock is poisoned.
std::string current_locale(const shell::App& app);

}  // namespace core
