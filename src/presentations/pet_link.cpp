/*
 * Stores the replaceable steps that act on the pet window and supplies working defaults for them.
 * Callers get a copy of the link from pet_link and run its steps on that; set_pet_link merges new
 * steps over the stored ones. The default visibility steps weigh the pet setting, the overlay's
 * retirement mark and the timed-away owner. The default geometry claim is a flag beside the link,
 * so it is shared by the whole app.
 */
#include "presentations/pet_link.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/shared_state.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/timed_away.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace presentations {
namespace {

// Each step gets a callable, if only one that does nothing, and set_pet_link never stores an empty
// one, so callers can run a step without testing it first.
PetLink default_link() {
    PetLink link;
    link.sync_visibility = sync_pet_visibility_default;
    link.request_visibility_restore = sync_pet_visibility_default;
    link.present_returning_pet = show_pet_below_wellness_fullscreen;
    link.pet_monitor = select_display_from_pet_geometry;
    link.begin_geometry_update = begin_pet_geometry_update_default;
    link.end_geometry_update = end_pet_geometry_update_default;
    link.swap_skill_menu = swap_pet_skill_menu_default;
    link.verify_input_region = [](const shell::App&) { return base::ok(); };
    link.trace_skill_menu = [](const shell::App&, std::string_view, std::string_view, bool, const shell::Window&,
                               std::string_view) {};
    return link;
}

// The mutex guards the link alone; the geometry claim is atomic and is taken without it.
struct PetLinkHolder {
    std::mutex mutex;
    PetLink link = default_link();
    // Whether a geometry update holds the pet window (the default claim).
    std::atomic<bool> updating{false};
};

std::shared_ptr<PetLinkHolder> holder(const shell::App& app) { return app.state_or_emplace<PetLinkHolder>(); }

// A missing state or a poisoned settings lock counts as disabled, so the pet is hidden when in
// doubt.
bool pet_enabled(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return false;
    auto settings = state->settings.lock();
    return settings && (*settings)->pet_enabled;
}

// The right and bottom edges are outside, so a point on the border of two adjoining monitors
// belongs to one of them: from x 0 with width 1920, 1919 is inside and 1920 is not. The sums are
// 64-bit so that they cannot overflow.
bool contains(const shell::PhysicalRect& rect, std::int64_t x, std::int64_t y) {
    return x >= rect.position.x && y >= rect.position.y && x < rect.position.x + std::int64_t(rect.size.width) &&
           y < rect.position.y + std::int64_t(rect.size.height);
}

}  // namespace

PetLink pet_link(const shell::App& app) {
    auto found = holder(app);
    std::lock_guard guard(found->mutex);
    // Returns a copy, so a step runs without the mutex and may itself call pet_link or
    // set_pet_link without deadlock.
    return found->link;
}

void set_pet_link(const shell::App& app, PetLink link) {
    auto found = holder(app);
    // One lock spans the reading of the old steps and the final move, so two installers at once
    // cannot lose each other's steps.
    std::lock_guard guard(found->mutex);
    // Steps left empty keep the ones in place.
    const auto& current = found->link;
    if (!link.sync_visibility) link.sync_visibility = current.sync_visibility;
    if (!link.request_visibility_restore) link.request_visibility_restore = current.request_visibility_restore;
    if (!link.present_returning_pet) link.present_returning_pet = current.present_returning_pet;
    if (!link.pet_monitor) link.pet_monitor = current.pet_monitor;
    if (!link.begin_geometry_update) link.begin_geometry_update = current.begin_geometry_update;
    if (!link.end_geometry_update) link.end_geometry_update = current.end_geometry_update;
    if (!link.swap_skill_menu) link.swap_skill_menu = current.swap_skill_menu;
    if (!link.verify_input_region) link.verify_input_region = current.verify_input_region;
    if (!link.trace_skill_menu) link.trace_skill_menu = current.trace_skill_menu;
    found->link = std::move(link);
}

bool presentation_holds_pet(const shell::App& app) {
    // The record's lock ends with this block, before the timed-away owner is asked. A record that
    // cannot be locked does not count as a hold.
    if (auto overlay = app.try_state<FullscreenOverlay>()) {
        auto record = overlay->state.lock();
        if (record && (*record)->screensaver_pet_retired) return true;
    }
    return timed_away_owner(app).has_value();
}

base::Status sync_pet_visibility_default(const shell::App& app) {
    auto pet = app.get_window("pet");
    if (!pet) return base::fail("pet window not found");
    const bool show = pet_enabled(app) && !presentation_holds_pet(app);
    return show ? pet->show_without_activation() : pet->hide();
}

// Unlike sync_pet_visibility_default, this does not ask for the overlay's retirement mark, because
// the pet comes back while the overlay is still up.
base::Status show_pet_below_wellness_fullscreen(const shell::App& app) {
    auto pet = app.get_window("pet");
    if (!pet) return base::fail("pet window not found");
    // A disabled pet or one a timed-away Skill holds does not come back with the break.
    if (!pet_enabled(app) || timed_away_owner(app)) return pet->hide();
    // Looked up before the pet is shown, so a missing overlay window leaves the pet as it was.
    auto overlay = app.get_window("screensaver");
    if (!overlay) return base::fail("screensaver window not found");
    if (auto shown = pet->show_without_activation(); !shown) return shown;
    if (!pet->place_below(*overlay)) return base::fail("failed to show Pet below Wellness fullscreen");
    return base::ok();
}

base::Status begin_pet_geometry_update_default(const shell::App& app) {
    // The exchange tests and claims in one atomic step: of two racing callers, one sees false and
    // holds the claim, the other sees true and is refused.
    if (holder(app)->updating.exchange(true)) return base::fail("pet window is already being dragged or updated");
    return base::ok();
}

base::Status end_pet_geometry_update_default(const shell::App& app) {
    // Clears the claim whoever holds it, so call this only after a begin that succeeded.
    holder(app)->updating.store(false);
    return base::ok();
}

base::Status swap_pet_skill_menu_default(const shell::App& app, bool open, const std::optional<std::string>& trace_id) {
    (void)trace_id;  // the default link traces nothing
    // Only its presence matters here; nothing is read from it.
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto& flags = pet_window::pet_window_flags(app);
    // The flag switches before the region does, and the old value is kept for the failure paths.
    // Opening a closed menu sets true; if the window is missing or refuses the region, false is
    // put back.
    const bool previous = flags.skill_menu_open.exchange(open);
    if (previous == open) return base::ok();
    auto pet = app.get_window("pet");
    if (!pet) {
        flags.skill_menu_open.store(previous);
        return base::fail("pet window not found");
    }
    // The open menu takes input on the whole surface; closed, the pet window's own
    // region applies again, which is the whole surface until it shapes one.
    if (auto applied = pet->set_input_region(std::nullopt); !applied) {
        flags.skill_menu_open.store(previous);
        return base::fail(applied.error());
    }
    return base::ok();
}

base::Result<std::optional<shell::Monitor>> select_display_from_pet_geometry(const shell::App& app,
                                                                             const shell::Window& pet) {
    const auto monitors = app.backend().monitors();
    auto position = pet.outer_position();
    auto size = pet.outer_size();
    if (position && size) {
        // The centre decides first: a pet at x 1900 and 200 wide has its centre at 2000, so it
        // belongs to the monitor right of a 1920-wide one at 0, although its corner is still on
        // the left one.
        const std::int64_t cx = std::int64_t(position->x) + size->width / 2;
        const std::int64_t cy = std::int64_t(position->y) + size->height / 2;
        for (const auto& monitor : monitors) {
            if (contains(monitor.bounds, cx, cy)) return std::optional<shell::Monitor>(monitor);
        }
        // The top left corner is tried when the centre lies on no monitor, as with a pet hanging
        // mostly off a screen's edge.
        for (const auto& monitor : monitors) {
            if (contains(monitor.bounds, position->x, position->y)) return std::optional<shell::Monitor>(monitor);
        }
    } else {
        // If both queries failed, only the position's error is logged.
        base::log_line("wellness", "failed to select display from visible pet geometry; falling back: " +
                                       (position ? size.error() : position.error()));
    }
    // Also reached, without a log line, when neither point lies on a monitor.
    return app.backend().primary_monitor();
}

}  // namespace presentations
