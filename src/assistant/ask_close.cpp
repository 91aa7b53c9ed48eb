/*
 * Runs both ends of closing the Ask window: asking the page to close, and finishing once it
 * answers. Finishing stores the panel size, shifts the pet, hides the window, then reconciles the
 * overlays and publishes the native state. The first two steps measure the window, so they run
 * before it is hidden, and a failure in either is only logged. They share the stretch state and
 * the recorded pet placement from ask_state, and the settings in core::AppState, each read under
 * its own lock.
 */
#include "assistant/ask_close.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "assistant/ask_frame.hpp"
#include "assistant/ask_native_state.hpp"
#include "assistant/ask_services.hpp"
#include "assistant/ask_window.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/overlay_reconciliation.hpp"
#include "core/window_placement.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"

namespace assistant {
namespace {

constexpr const char* kLogTag = "ask-window";

// The Ask window's frame as the user left it: the one saved before a stretch over
// the monitor, else the window's own.
base::Result<shell::PhysicalRect> resting_frame(const shell::App& app, const shell::Window& ask) {
    {
        // The block drops the lock before the window is queried. If the lock is poisoned, the
        // window's own frame is used instead of failing.
        auto state = ask_state(app);
        if (auto expand = state->expand.lock(); expand && (*expand)->expanded) {
            const auto& e = **expand;
            return shell::PhysicalRect{{e.saved_x, e.saved_y}, {e.saved_width, e.saved_height}};
        }
    }
    auto position = ask.outer_position();
    if (!position) return base::fail(position.error());
    auto size = ask.outer_size();
    if (!size) return base::fail(size.error());
    return shell::PhysicalRect{*position, *size};
}

// Stores the resting size in the page's pixels and writes the settings only when the value
// changed. Unlike resting_frame it fails on a poisoned stretch lock, since it could otherwise
// store the stretched size as the user's choice.
base::Status remember_panel_size(const shell::App& app, const shell::Window& ask) {
    shell::PhysicalSize size;
    {
        auto state = ask_state(app);
        auto expand = state->expand.lock();
        if (!expand) return base::fail(kAskExpandPoisoned);
        if ((*expand)->expanded) {
            size = {(*expand)->saved_width, (*expand)->saved_height};
        } else {
            auto outer = ask.outer_size();
            if (!outer) return base::fail(outer.error());
            size = *outer;
        }
    }
    const auto remembered = remembered_panel_size(size, ask_page_scale(ask));
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail(std::string(base::kPoisonedLock));
    {
        // The comparison has its own block so that the settings lock is released before
        // store_settings_quietly changes the same settings.
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        if ((*settings)->ask_panel_size == remembered) return base::ok();
    }
    return store_settings_quietly(app, [&](core::Settings& s) { s.ask_panel_size = remembered; });
}

// Shifts the pet by as much as Ask's bottom-right corner has moved from the recorded one. With
// ask_right at 1000 and a resting frame at x 700, 440 wide, the corner is at 1140, so dx is 140
// and a stage_x of 500 becomes 640.
base::Status carry_pet(const shell::App& app, const shell::Window& ask) {
    if (!app.get_window("pet") || pet_window::is_pet_display_recovery_active(app)) return base::ok();
    std::optional<AskPetPlacement> placement;
    {
        auto state = ask_state(app);
        auto slot = state->pet_placement.lock();
        if (!slot) return base::ok();
        // Taking the placement out makes it good for one close only, even if a later step here
        // fails; a second close finds nothing to carry.
        placement = std::exchange(**slot, std::nullopt);
    }
    if (!placement) return base::ok();
    auto frame = resting_frame(app, ask);
    if (!frame) return base::fail(frame.error());
    // Summed in 64 bits, because a position plus a size can pass the 32-bit range; the result is
    // clamped back below.
    const std::int64_t dx = std::int64_t{frame->position.x} + frame->size.width - placement->ask_right;
    const std::int64_t dy = std::int64_t{frame->position.y} + frame->size.height - placement->ask_bottom;
    // One pixel of drift on both axes counts as not moved. A dx of 1 with a dy of 2 still carries
    // the pet.
    if (std::llabs(dx) <= 1 && std::llabs(dy) <= 1) return base::ok();
    const shell::PhysicalPosition point{clamp_to_i32(placement->stage_x + dx), clamp_to_i32(placement->stage_y + dy)};
    double pet_scale = 1.0;
    {
        auto state = app.try_state<core::AppState>();
        if (!state) return base::fail(std::string(base::kPoisonedLock));
        auto settings = state->settings.lock();
        if (!settings) return base::fail(std::string(base::kPoisonedLock));
        pet_scale = (*settings)->pet_scale;
    }
    const double side = pet_window::layout_for_scale(pet_scale).stage_width;
    auto fitted = core::clamp_window_to_monitor(app, point, side, side);
    if (!fitted) return base::fail(fitted.error());
    if (!*fitted) return base::ok();
    // Two points are in play from here: the window moves to `origin`, while the fitted stage point
    // is what gets persisted.
    auto origin = pet_window::place_pet_window_on_monitors(app, **fitted, pet_scale);
    if (!origin) return base::fail(origin.error());
    auto pet = app.get_window("pet");
    if (!pet) return base::ok();
    if (auto moved = pet->set_position(*origin); !moved) return moved;
    // The pet window's own writer of the saved stage point.
    auto persisted = pet_window::persist_pet_window_position(app, (*fitted)->x, (*fitted)->y);
    if (!persisted) return base::fail(persisted.error());
    return base::ok();
}

}  // namespace

// The native close is refused before the page is asked, so the window stays open even when the
// event cannot be sent.
void ask_window_close_handler(const shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    if (event.prevent_close != nullptr) *event.prevent_close = true;
    if (auto sent = emit_ask_close_requested(app); !sent) {
        base::log_line(kLogTag, "failed to request close: " + sent.error());
    }
}

// An outer 660 x 1049 at scale 1.5 gives 440 and 699.33 - 129, rounded to 570: the default, so
// nothing is remembered. 300 x 400 at scale 1 is raised to 390 x 480. A scale that is not finite
// or is below 1 counts as 1. The floor of 480 plus the chrome's 129 equals kPanelMinHeight, so the
// two must change together.
std::optional<std::array<double, 2>> remembered_panel_size(shell::PhysicalSize outer, double scale) {
    const double s = std::max(std::isfinite(scale) ? scale : 1.0, 1.0);
    const double width = std::max(std::round(outer.width / s), kAskMinWidth);
    const double height = std::max(std::round(outer.height / s - kPanelChromeHeight), 480.0);
    if (width == 440 && height == 570) return std::nullopt;
    return std::array<double, 2>{width, height};
}

// True means the event was sent, not that the window has closed. A missing or hidden window, or
// one whose visibility cannot be read, gives false.
base::Result<bool> request_ask_close(const shell::App& app, const std::string& caller) {
    if (caller != "main") return base::fail("Ask close can only be requested by Main");
    auto ask = app.get_window("ask");
    if (!ask) return false;
    auto visible = ask->is_visible();
    if (!visible || !*visible) return false;
    if (auto sent = emit_ask_close_requested(app); !sent) return base::fail(sent.error());
    return true;
}

base::Result<bool> complete_ask_close(const shell::App& app, const std::string& caller,
                                      std::uint64_t presentation_id) {
    if (caller != "ask" && caller != "main") return base::fail("Ask close is unavailable to this window");
    // An outdated id is answered with false rather than an error, and 0 is refused whatever the
    // current id is.
    if (presentation_id == 0 || presentation_id != current_ask_presentation_id(app)) return false;
    shell::App handle = app;
    if (auto ask = app.get_window("ask")) {
        // In bar mode the size is not stored, or the bar's height would replace the remembered
        // panel's.
        if (read_ask_panel_mode(app)) {
            if (auto kept = remember_panel_size(app, *ask); !kept) {
                base::log_line(kLogTag, "failed to remember the Ask size: " + kept.error());
            }
        }
        if (auto carried = carry_pet(app, *ask); !carried) {
            base::log_line(kLogTag, "failed to carry the pet to Ask's place: " + carried.error());
        }
        // When hiding fails, the overlays are reconciled with true instead of false, because Ask
        // is still on screen, and the caller gets the error.
        if (auto hidden = ask->hide(); !hidden) {
            (void)core::reconcile_desktop_overlays(handle, core::DesktopOverlayKind::ask, true);
            (void)publish_ask_native_state(app);
            return base::fail(hidden.error());
        }
    }
    if (auto reconciled = core::reconcile_desktop_overlays(handle, core::DesktopOverlayKind::ask, false);
        !reconciled) {
        return base::fail(reconciled.error());
    }
    (void)publish_ask_native_state(app);
    return true;
}

}  // namespace assistant
