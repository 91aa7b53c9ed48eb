/*
 * Restores the pet window's transparent background, forces a redraw and keeps a record of the last
 * repair for diagnostics. A repair can be queued for the main thread or called directly. It takes
 * the record's lock twice, once to decide and note the style and once to store the outcome, and
 * leaves it free while the window is worked on. The diagnostic call combines that record with
 * facts read from the window at that moment.
 */
#include "pet_window/composition.hpp"

#include <limits>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

constexpr std::int32_t kLayered = 1;
constexpr std::int32_t kIgnoresCursor = 2;

// Packs the facts into bits so two states can be compared as one number: a layered window that
// ignores the cursor gives 1 | 2 = 3. Layered needs both the RGBA visual and a running compositing
// manager.
std::int32_t style_of(const shell::CompositionFacts& facts) {
    return (facts.rgba_visual && facts.compositing_manager ? kLayered : 0) | (facts.ignores_cursor ? kIgnoresCursor : 0);
}

}  // namespace

void schedule_pet_composition_repair(const shell::App& app, const std::string& reason) {
    // The queued task holds only a weak reference, so it does not keep the app alive and does
    // nothing if the app is gone when it runs.
    shell::WeakApp weak(app);
    (void)app.run_on_main_thread([weak, reason] {
        if (auto live = weak.lock()) repair_pet_window_composition(live, reason);
    });
}

void repair_pet_window_composition(const shell::App& app, const std::string& reason) {
    auto pet = pet_window_state(app);
    auto window = app.get_window("pet");
    if (!pet || !window) return;
    auto facts = window->composition();
    if (!facts) return;
    const std::int32_t style = style_of(*facts);
    std::uint32_t sequence = 0;
    {
        // The style is stored before the window is touched, so a later "cursor" request with the
        // same facts returns early. Requests with another reason always go on to the repair.
        auto record = pet->composition.lock();
        if (!record) return;
        // A click-through repair with nothing changed since the last repair has nothing to do.
        if (reason == "cursor" && (*record)->style == style) return;
        (*record)->style = style;
        sequence = (*record)->repair_sequence;
        // Stops at the largest 32-bit value instead of wrapping to 0, so the number never goes
        // backwards.
        if (sequence < std::numeric_limits<std::uint32_t>::max()) ++sequence;
    }
    if (auto cleared = window->set_transparent_background(); !cleared) {
        // A failed background reset is only logged; the redraw is still requested and the repair
        // is still recorded.
        base::log_line("pet-window", "WebView background check failed: " + cleared.error());
    }
    const bool redrawn = window->redraw().has_value();
    if (auto record = pet->composition.lock()) {
        (*record)->repair_sequence = sequence;
        (*record)->reason = reason;
        (*record)->redraw_requested = redrawn;
    }
}

base::Result<base::Json> get_windows_pet_composition(const shell::App& app, const std::string& caller) {
    if (caller != "pet") return base::fail("composition diagnostics require pet window");
    auto pet = pet_window_state(app);
    auto state = app.try_state<core::AppState>();
    auto window = app.get_window("pet");
    if (!pet || !state || !window) return base::fail("pet hwnd unavailable");
    PetCompositionRecord record;
    {
        auto locked = pet->composition.lock();
        if (!locked) return base::fail("composition state unavailable");
        // Copied out so the lock is not held during the window queries below.
        record = **locked;
    }
    auto facts = window->composition();
    if (!facts) return base::fail("pet hwnd unavailable");
    int region_kind = 0;
    // An input region that cannot be read is reported as kind 0 rather than failing the whole
    // answer.
    if (auto region = window->input_region()) region_kind = static_cast<int>(region->kind);
    base::Json out = base::Json::object();
    out["repairSequence"] = record.repair_sequence;
    out["reason"] = record.reason ? base::Json(*record.reason) : base::Json(nullptr);
    out["hresult"] = nullptr;
    out["win32Error"] = nullptr;
    out["redrawRequested"] = record.redraw_requested;
    // Taken from the window now, not from the stored style, so it can differ from what the last
    // repair saw.
    out["layered"] = facts->rgba_visual && facts->compositing_manager;
    out["ignoresCursor"] = facts->ignores_cursor;
    out["noRedirectionBitmap"] = false;
    out["visible"] = window->is_visible().value_or(false);
    out["regionKind"] = region_kind;
    auto& flags = pet_window_flags(app);
    out["menuOpen"] = flags.skill_menu_open.load();
    out["tutorialOpen"] = flags.skill_tutorial_open.load();
    return out;
}

std::uint32_t desktop_overlay_flags(core::AppState& state) {
    auto flags = state.desktop_overlay_flags.lock_ignoring_poison();
    // Each flag sits in a byte of its own, at bits 0, 8 and 16: ask together with reminder_pet
    // gives 1 + 65536 = 65537. The lock is taken even when poisoned, so this always yields a
    // value.
    return (flags->ask ? 1U : 0U) | (flags->reminder_delivery ? 1U << 8 : 0U) | (flags->reminder_pet ? 1U << 16 : 0U);
}

}  // namespace pet_window
