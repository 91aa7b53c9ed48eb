#pragma once
// The pet page's skill menu at the window: the trace lines that mark a menu
// change, and the prelayout commands. This desktop never holds a prelayout: the
// page asks, hears no, and opens the menu straight away.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace core {
struct AppState;
}

namespace pet_window {

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_skill_menu_trace_id(std::string_view trace_id);

// Whether the "[skills:menu:trace]" lines are written. They follow every menu switch
// step by step, which is noise in everyday use, so they are written only when asked for
// with PEMBLY_TRACE_SKILL_MENU in the environment (or turned on here, by tests).
bool skill_menu_tracing();
void set_skill_menu_tracing(bool on);

// One "[skills:menu:trace]" line, while tracing: the time, the trace id, the stage
// word, the open flag, the window's scale, position and sizes as far as they read,
// then the detail.
void log_skill_menu_trace(const shell::App& app, std::string_view trace_id, std::string_view stage, bool open,
                          const shell::Window& window, std::string_view detail);

// Opens or closes the skill menu at the window: the flag, then the input region
// (the whole surface while open, the compact corner while closed). A switch that
// fails leaves the flag as it was. No surface snapshot is taken here, so the
// answer never carries a snapshot generation.
base::Result<std::optional<std::uint64_t>> swap_pet_skill_menu_native_state(const shell::App& app, bool open,
                                                                           const std::optional<std::string>& trace_id);

base::Result<bool> prepare_windows_pet_skill_menu_layout(const shell::App& app, const std::string& caller, bool open,
                                                         std::uint64_t layout_generation);
base::Result<bool> confirm_windows_pet_skill_menu_layout(core::AppState& state, const std::string& caller,
                                                         std::uint64_t layout_generation);
base::Result<bool> cancel_windows_pet_skill_menu_layout(const shell::App& app, const std::string& caller,
                                                        std::uint64_t layout_generation);
// Writes the "native-snapshot-released" trace line and answers null.
base::Result<base::Json> finish_pet_skill_menu_resize_transition(const shell::App& app, const shell::Window& caller,
                                                                 const std::string& trace_id, bool open,
                                                                 std::uint64_t snapshot_generation);

}  // namespace pet_window
