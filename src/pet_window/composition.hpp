#pragma once
// Keeping the pet window transparent: after its click-through setting, its input
// region or its visibility changed, the transparent background is put back and
// the window redrawn, on the main thread, and what was done is recorded for the
// pet page's diagnostics.
//
// X11 has no layered-window style bits: "layered" here means an alpha visual under
// a running compositing manager, "ignoresCursor" an empty input shape, and there is
// no redirection bitmap to do without. No blur-behind call exists, so "hresult" and
// "win32Error" stay null.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace core {
struct AppState;
}
namespace shell {
class App;
}

namespace pet_window {

// Queues a repair on the main thread; `reason` is "cursor", "region" or "show".
void schedule_pet_composition_repair(const shell::App& app, const std::string& reason);
void repair_pet_window_composition(const shell::App& app, const std::string& reason);

// The command (the "pet" window only): the twelve diagnostics keys.
base::Result<base::Json> get_windows_pet_composition(const shell::App& app, const std::string& caller);

// The desktop overlay flags packed as bits 0 (Ask), 8 (reminder delivery) and 16 (reminder pet).
std::uint32_t desktop_overlay_flags(core::AppState& state);

}  // namespace pet_window
