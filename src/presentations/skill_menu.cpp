/*
 * Carries out two requests of the pet page that change how its window takes input. The menu
 * request claims the window's geometry, switches the native state, checks the region and releases
 * the claim; the cursor request sets a shared flag if its generation is newer than the last one
 * accepted. Both finish by syncing the pet window's visibility, which has to come after the state
 * it depends on has changed.
 */
#include "presentations/skill_menu.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/skill_menu_layout.hpp"
#include "pet_window/visibility.hpp"
#include "shell/app.hpp"

namespace presentations {
namespace {

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool valid_trace_id(std::string_view trace_id) {
    return !trace_id.empty() && trace_id.size() <= 64 &&
           std::all_of(trace_id.begin(), trace_id.end(), base::is_id_character);
}

SkillCursorState& cursor_state(const shell::App& app) { return *app.state_or_emplace<SkillCursorState>(); }

// Takes the lock afresh on each call, so it tells whether a newer cursor request has arrived since
// the last look.
base::Result<bool> generation_matches(const shell::App& app, std::uint64_t generation) {
    auto stored = cursor_state(app).generation.lock();
    if (!stored) return base::fail(std::string(base::kPoisonedLock));
    return **stored == generation;
}

}  // namespace

// Once the claim is made, the paths below release it before returning, the failed switch included;
// a new early return must do the same.
base::Result<base::Json> set_pet_skill_menu_open(const shell::App& app, const shell::Window& caller, bool open,
                                                 std::optional<std::uint64_t> layout_generation,
                                                 std::optional<std::string> trace_id) {
    (void)layout_generation;  // no geometry snapshot is taken on this desktop
    if (caller.label() != "pet") return base::fail("pet skill menu geometry can only be changed by the pet window");
    if (trace_id && !valid_trace_id(*trace_id)) {
        return base::fail("invalid pet skill menu trace id");
    }
    auto trace = [&](std::string_view stage, std::string_view detail) {
        if (trace_id) pet_window::log_skill_menu_trace(app, *trace_id, stage, open, caller, detail);
    };
    trace("native-command-start", "");
    // The menu claims the pet window like any update of its frame.
    if (auto claimed = pet_window::claim_pet_geometry(app); !claimed) return base::fail(claimed.error());
    // The switch writes its own stages: a menu already in the asked state has no
    // region to apply, so it stops after "native-state-swapped".
    if (auto swapped = pet_window::swap_pet_skill_menu_native_state(app, open, trace_id); !swapped) {
        (void)pet_window::release_pet_geometry(app);
        // The result of the release is dropped so that the caller gets the error of the switch
        // itself.
        trace("native-command-failed", "error=" + swapped.error());
        return base::fail(swapped.error());
    }
    // The menu has already been switched at this point, so a failed check is logged and the
    // command carries on.
    if (auto verified = pet_window::verify_pet_input_region(app); !verified) {
        base::log_line("pet-window", "menu region verification failed: " + verified.error());
    }
    if (auto ended = pet_window::release_pet_geometry(app); !ended) return base::fail(ended.error());
    if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) return base::fail(synced.error());
    trace("native-command-complete", "");
    return base::Json(nullptr);
}

base::Result<bool> set_pet_skill_cursor(const shell::App& app, const shell::Window& caller, std::uint64_t generation,
                                        std::optional<std::string> kind) {
    if (caller.label() != "pet") return base::fail("pet Skill cursor can only be controlled by the pet window");
    if (kind && *kind != "wand" && *kind != "snack") return base::fail("unsupported Pet Skill cursor kind");
    // Asked before the generation is stored, so a call made too early does not use up its number.
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    {
        auto stored = cursor_state(app).generation.lock();
        if (!stored) return base::fail(std::string(base::kPoisonedLock));
        // Repeats count as old: with 5 stored, 4 and 5 answer false and 6 is accepted.
        if (generation <= **stored) return false;
        **stored = generation;
    }
    // The lock was released after storing, so a newer request may have come in; its flag must not
    // be overwritten.
    auto current = generation_matches(app, generation);
    if (!current || !*current) return current;
    auto& flags = pet_window::pet_window_flags(app);
    // "wand" and "snack" both set the flag and no kind clears it; which of the two was asked for
    // is not kept here.
    flags.skill_cursor.store(kind.has_value());
    auto synced = pet_window::sync_pet_window_visibility(app);
    // Read before the sync result is looked at, so an overtaken request answers false even if its
    // sync failed.
    auto still = generation_matches(app, generation);
    if (synced) return still;
    if (!still) return base::fail(still.error());
    if (!*still) return false;
    // Undone just while this request is the newest. Its generation stays stored, so a retry needs
    // a higher number.
    flags.skill_cursor.store(false);
    return base::fail(synced.error());
}

}  // namespace presentations
