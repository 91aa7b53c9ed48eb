#include "pet_window/pet_window.hpp"

#include <chrono>
#include <cmath>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/overlay_reconciliation.hpp"
#include "core/overlay_window.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/page_demand.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/readiness.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace pet_window {
namespace {

constexpr std::chrono::milliseconds kPositionDebounce{250};

// The stage point of the window standing at `outer`, for the settings' scale.
StagePoint stage_point_at(const shell::App& app, const shell::Window& window, shell::PhysicalPosition outer) {
    double raw = 1.0;
    if (auto state = app.try_state<core::AppState>()) {
        if (auto settings = state->settings.lock()) raw = (*settings)->pet_scale;
    }
    return stage_point_of(outer, layout_for_scale(raw), window_scale_factor(window));
}

// The delayed write after a move: saves where the pet stands now. A move reported
// while the desktop was still putting the window on screen can name a place the
// window never stood at (a window manager frames a window at the screen's origin
// first), a window taken off the screen since has no place to save, and one standing
// where the program put it (a size fitted onto the screen, a lesson) is not where the
// user put it.
void persist_place_after_move(const shell::App& app, std::uint64_t epoch) {
    auto state = pet_window_state(app);
    if (!state || state->move_epoch.load() != epoch) return;
    auto window = app.get_window("pet");
    if (!window || !window->is_visible().value_or(false)) return;
    auto outer = window->outer_position();
    if (!outer) return;
    {
        // The user's place was saved apart, or is kept, when the program put the pet here.
        auto geometry = state->geometry.lock();
        if (!geometry || stands_where_the_program_put_it(**geometry, *outer)) return;
    }
    const auto point = stage_point_at(app, *window, *outer);
    // Standing where it was put for a saved place no monitor shows: that place stays the
    // user's. Moved anywhere else, the pet has a new place.
    if (stands_displaced(*state, point)) return;
    if (auto displaced = state->displaced.lock()) (*displaced)->reset();
    if (auto persisted = persist_moved_pet_window_position(app, epoch, point.x, point.y); !persisted) {
        base::log_line("pet-position", "failed to persist window position: " + persisted.error());
    }
}

// Whether a stage `side` logical pixels square at `point` overlaps a monitor's work area.
bool on_a_monitor(const shell::App& app, shell::PhysicalPosition point, double side) {
    const auto areas = core::monitor_work_areas(app.backend().monitors());
    return core::monitor_with_largest_overlap(areas, point, side, side).has_value();
}

}  // namespace

base::Status create_pet_window(shell::App& app) {
    core::Settings settings;
    if (auto state = app.try_state<core::AppState>()) {
        if (auto locked = state->settings.lock()) settings = **locked;
    }
    const double scale = effective_pet_scale(settings.pet_scale);
    // Counted in the desktop's text scale as the page is drawn (see window_scale_factor).
    const double text_scale = desktop_text_scale(app);
    const double stage = 292.0 * scale * text_scale;
    const auto layout = layout_for_scale(scale);

    auto description = core::overlay_window_description(app, "pet");
    description.size = {layout.width * text_scale, layout.height * text_scale};
    description.visible = false;
    description.transparent = true;
    description.decorations = false;
    description.shadow = false;
    description.always_on_top = true;
    description.resizable = false;
    description.focusable = false;
    description.skip_taskbar = true;
    description.visible_on_all_workspaces = true;
    // With no pet and no account the page has nothing to do: it waits for one.
    auto state = app.try_state<core::AppState>();
    description.page_when_needed = state && !pet_page_wanted(*state);
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    const shell::Window pet = *created;
    if (auto pet_state = pet_window_state(app); pet_state && description.page_when_needed) {
        pet_state->page_held.store(true);
        core::add_change_listener(app, [](const shell::App& changed) { load_pet_page_when_wanted(changed); });
        // A pet that came while the window was being made.
        load_pet_page_when_wanted(app);
    }

    if (auto region = apply_pet_input_region(app, true, kCompactRegionHeight); !region) return region;
    if (auto through = set_pet_ignore_cursor_events(app, pet, true); !through) return through;

    std::optional<shell::PhysicalPosition> saved;
    if (settings.pet_position) saved = shell::PhysicalPosition{settings.pet_position->x, settings.pet_position->y};
    auto point = core::clamp_window_to_monitor(app, saved, stage, stage);
    if (!point) return base::fail(point.error());
    if (*point) {
        auto origin = place_pet_window_on_monitors(app, **point, scale);
        if (!origin) return base::fail(origin.error());
        if (auto moved = pet.set_position(*origin); !moved) return moved;
        if (saved && !on_a_monitor(app, *saved, stage)) {
            // The saved place's monitor is not there (unplugged, or not yet set up at
            // login): the pet stands on the nearest one meanwhile, and comes back when
            // the monitor does.
            if (auto pet_state = pet_window_state(app)) {
                if (auto displaced = pet_state->displaced.lock()) {
                    **displaced = DisplacedPetPlace{{saved->x, saved->y}, {(*point)->x, (*point)->y}};
                }
            }
            base::log_line("pet-position", "the saved place is on no monitor; the pet stands on the nearest one");
        } else if (auto persisted = persist_pet_window_position(app, (*point)->x, (*point)->y); !persisted) {
            base::log_line("pet-position", "failed to persist initial window position: " + persisted.error());
        }
    }
    if (auto cleared = pet.set_transparent_background(); !cleared) return cleared;

    shell::WeakApp weak(app);
    app.on_window_event("pet", [weak](const shell::WindowEvent& event) {
        if (auto live = weak.lock()) on_pet_window_event(live, event);
    });
    // The desktop overlays (Ask, reminders) re-apply the pet as a return to the desktop.
    core::set_pet_presentation_hook(app, [](shell::App& a) -> base::Status {
        auto applied = apply_pet_window_presentation(a, true, true);
        if (!applied) return base::fail(applied.error());
        return base::ok();
    });
    // The first load began with the window; later ones are reported by the window.
    on_pet_page_load(app);
    if (auto restored = request_pet_visibility_restore(app, true, false); !restored) {
        return base::fail(restored.error());
    }
    return base::ok();
}

void on_pet_window_event(const shell::App& app, const shell::WindowEvent& event) {
    switch (event.kind) {
        case shell::WindowEventKind::Moved: {
            // A window that is not on screen has no place the pet could be found at.
            auto window = app.get_window("pet");
            if (!window || !window->is_visible().value_or(false)) return;
            const auto point = stage_point_at(app, *window, event.position);
            if (auto pet = pet_window_state(app)) {
                auto geometry = pet->geometry.lock();
                if (geometry && (*geometry)->phase == PetGeometryPhase::Dragging) {
                    (*geometry)->drag_endpoint = point;
                    return;
                }
            }
            on_pet_window_moved(app);
            return;
        }
        case shell::WindowEventKind::ScaleChanged:
            request_pet_display_recovery(app, "dpi_changed");
            return;
        case shell::WindowEventKind::PageLoadStarted:
            on_pet_page_load(app);
            return;
        default:
            return;
    }
}

void on_pet_window_moved(const shell::App& app) {
    auto pet = pet_window_state(app);
    if (!pet) return;
    const auto epoch = pet->move_epoch.fetch_add(1) + 1;
    app.after_on_main(kPositionDebounce, [epoch](shell::App& live) { persist_place_after_move(live, epoch); });
}

}  // namespace pet_window
