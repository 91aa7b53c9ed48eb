#pragma once
// Switching the pet on and off: the petEnabled setting changes through the
// settings change sequence, then the pet window follows. The tray, the pet
// commands and the features that bring the pet back call these.
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/settings.hpp"

namespace shell {
class App;
}

namespace pets {

// petEnabled = false (always written and announced), then the window follows.
base::Result<core::Settings> store_pet_hidden(const shell::App& app);
// petEnabled = true (always written and announced), then enable_pet_setting.
base::Result<core::Settings> store_pet_shown(const shell::App& app);
// petEnabled made true, written and announced only when it was false; then the
// window follows and is re-asserted. Answers the settings the sync saw; the
// first failure of the sync or the re-assertion otherwise.
base::Result<core::Settings> enable_pet_setting(const shell::App& app);
// Hidden when it was on, shown when it was off.
base::Result<core::Settings> toggle_pet_visibility(const shell::App& app);

// The commands: the change, then the settings snapshot.
base::Result<base::Json> toggle_pet(const shell::App& app);
base::Result<base::Json> show_pet(const shell::App& app);
base::Result<base::Json> hide_pet(const shell::App& app);

}  // namespace pets
