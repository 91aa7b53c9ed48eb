/*
 * Switches the pet window's native side between an open and a closed skill menu, and writes trace
 * lines about it when tracing is on. A switch sets the shared flag first, then the input region,
 * then the focus; a missing window or a failed region puts the flag back, while a refused focus is
 * only logged. The prelayout commands check that the pet window is calling and then answer false
 * without touching anything.
 */
#include "pet_window/skill_menu_layout.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/shared_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

// A reading that fails is written as None, so one unreadable value does not cost the rest of the
// trace line.
template <class T, class Describe>
std::string optional_debug(const base::Result<T>& value, Describe describe) {
    if (!value) return "None";
    return "Some(" + describe(*value) + ")";
}

std::string number_debug(double value) {
    // Six decimals come out here and the loop trims them: 1.25 gives "1.250000" and then "1.25",
    // while 1 gives "1.000000" and stops at "1.0", because the zero after the point is kept.
    std::string text = std::to_string(value);
    // Shortest decimal form that still reads as a float: "1.0", "1.25".
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

std::atomic<bool>& tracing_flag() {
    // The environment is read once, on first use; after that only set_skill_menu_tracing changes
    // the answer. The variable merely has to exist, so even an empty value turns tracing on.
    static std::atomic<bool> on{std::getenv("PEMBLY_TRACE_SKILL_MENU") != nullptr};
    return on;
}

}  // namespace

bool skill_menu_tracing() { return tracing_flag().load(); }

void set_skill_menu_tracing(bool on) { tracing_flag().store(on); }

bool is_valid_skill_menu_trace_id(std::string_view trace_id) {
    if (trace_id.empty() || trace_id.size() > 64) return false;
    for (char c : trace_id) {
        // The ranges are spelled out, so the locale plays no part and bytes outside ASCII fail.
        // Spaces and line breaks fail too, which keeps an accepted id a single field of the
        // space-separated trace line.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!word) return false;
    }
    return true;
}

void log_skill_menu_trace(const shell::App& app, std::string_view trace_id, std::string_view stage, bool open,
                          const shell::Window& window, std::string_view detail) {
    // Leaves before the clock and the window are read, so a call costs little while tracing is
    // off.
    if (!skill_menu_tracing()) return;
    const auto ms = runtime::unix_time_ms(app.runtime().clock().wall_now());
    auto size = [](const shell::PhysicalSize& s) {
        return "PhysicalSize { width: " + std::to_string(s.width) + ", height: " + std::to_string(s.height) + " }";
    };
    std::string line = "timestamp_ms=" + std::to_string(ms) + " trace_id=" + std::string(trace_id) +
                       " stage=" + std::string(stage) + " open=" + (open ? "true" : "false");
    line += " scale_factor=" + optional_debug(window.scale_factor(), number_debug);
    line += " outer_position=" + optional_debug(window.outer_position(), [](const shell::PhysicalPosition& p) {
                return "PhysicalPosition { x: " + std::to_string(p.x) + ", y: " + std::to_string(p.y) + " }";
            });
    line += " outer_size=" + optional_debug(window.outer_size(), size);
    line += " inner_size=" + optional_debug(window.inner_size(), size);
    line += " ";
    line += detail;
    base::log_line("skills:menu:trace", line);
}

base::Result<std::optional<std::uint64_t>> swap_pet_skill_menu_native_state(const shell::App& app, bool open,
                                                                           const std::optional<std::string>& trace_id) {
    auto& flags = pet_window_flags(app);
    // The exchange stores the new value and returns the old one in a single step. The old value
    // tells whether anything changes and is what a failed switch restores.
    const bool previous = flags.skill_menu_open.exchange(open);
    auto pet = app.get_window("pet");
    // Traced before the check for a change, so a repeated request for the same state still leaves
    // a line.
    if (trace_id && pet) {
        log_skill_menu_trace(app, *trace_id, "native-state-swapped", open, *pet,
                             std::string("previous_open=") + (previous ? "true" : "false"));
    }
    // A repeat succeeds here without applying the region or the focus again, even when there is no
    // pet window.
    if (open == previous) return std::optional<std::uint64_t>();
    if (!pet) {
        // The flag was already swapped above, so it has to go back before the error is returned,
        // or the next attempt would look like a repeat and do nothing.
        flags.skill_menu_open.exchange(previous);
        return base::fail("pet window not found");
    }
    if (auto region = apply_pet_input_region(app, !open, open ? 0.0 : kCompactRegionHeight); !region) {
        // The flag and the region the window has must agree.
        flags.skill_menu_open.exchange(previous);
        return base::fail(region.error());
    }
    // An open menu holds the focus, as a popup menu does: the page then hears Escape and
    // learns when the user clicks or turns elsewhere, and closes the menu. A desktop that
    // refuses leaves a menu that closes from the pet alone, which is no reason to fail.
    if (auto focus = pet->hold_focus(open); !focus) {
        // The error goes no further than the log: the flag and the region stay switched and the
        // call still succeeds.
        base::log_line("pet-window", "the skill menu could not take the focus: " + focus.error());
    }
    if (trace_id) log_skill_menu_trace(app, *trace_id, "native-stable-host", open, *pet, "geometry_mutated=false");
    return std::optional<std::uint64_t>();
}

base::Result<bool> prepare_windows_pet_skill_menu_layout(const shell::App& app, const std::string& caller, bool open,
                                                         std::uint64_t layout_generation) {
    (void)app;
    (void)open;
    (void)layout_generation;
    // The caller is checked before the answer is given, so another window gets an error rather
    // than the plain false that means no prelayout is held.
    if (caller != "pet") return base::fail("pet skill menu prelayout can only be changed by the pet window");
    return false;
}

base::Result<bool> confirm_windows_pet_skill_menu_layout(core::AppState& state, const std::string& caller,
                                                         std::uint64_t layout_generation) {
    (void)state;
    (void)layout_generation;
    if (caller != "pet") return base::fail("pet skill menu prelayout can only be confirmed by the pet window");
    return false;
}

base::Result<bool> cancel_windows_pet_skill_menu_layout(const shell::App& app, const std::string& caller,
                                                        std::uint64_t layout_generation) {
    (void)app;
    (void)layout_generation;
    if (caller != "pet") return base::fail("pet skill menu prelayout can only be cancelled by the pet window");
    return false;
}

base::Result<base::Json> finish_pet_skill_menu_resize_transition(const shell::App& app, const shell::Window& caller,
                                                                 const std::string& trace_id, bool open,
                                                                 std::uint64_t snapshot_generation) {
    (void)snapshot_generation;
    if (caller.label() != "pet") return base::fail("pet skill menu transition can only be finished by the pet window");
    // The id comes from the caller and is about to be written to the log, so it must pass the
    // check first. This also rejects a bad id while tracing is off.
    if (!is_valid_skill_menu_trace_id(trace_id)) return base::fail("invalid pet skill menu trace id");
    log_skill_menu_trace(app, trace_id, "native-snapshot-released", open, caller, "");
    return base::Json(nullptr);
}

}  // namespace pet_window
