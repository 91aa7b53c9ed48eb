#pragma once
// The pet window's own state: the flags, slots and counters through which its
// parts coordinate: who owns the window's frame, the display recovery, what the
// pet page's renderer has drawn, which pet is moving in and the bootstrap recovery
// ticket. Everything starts idle, empty, false or 0, lives for the whole run and is
// never saved. Only the pet window's own files include this; other features go
// through its public calls (shared_state.hpp and the other headers beside it).
//
// Some of what the pet window reads lives on core::AppState because it is shared
// wider: the assistant tutorial's desktop hold (`assistant_tutorial_owns_desktop`),
// the desktop overlay flags and their writer lock, and the settings revision.
//
// Lock order: the geometry lock before the display recovery lock; the move-in
// target's lock before the account pet cache's (the media cache tasks hold it while
// they decide on the active pet); the recovery ticket's lock before the settings
// revision lock (core::AppState::settings_revision); every other lock here is taken
// alone. No lock is held while the window is moved or resized: the Dragging and
// Updating phases keep other owners out instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "pet_window/shared_state.hpp"

namespace shell {
class App;
}

namespace pet_window {

enum class PetGeometryPhase : std::uint8_t { Idle = 0, Dragging = 1, Updating = 2 };

enum class PetGeometryMode : std::uint8_t {
    // Resize and re-place the window, then save the resulting stage point.
    ApplyAndPersist = 0,
    // Resize and re-place without saving.
    ApplyOnly = 1,
};

// A request for the window's geometry: no mode means only the visibility restore is wanted.
struct PetGeometryRequest {
    bool restore_visibility = false;
    std::optional<PetGeometryMode> mode;
    bool operator==(const PetGeometryRequest&) const = default;
    bool empty() const { return !restore_visibility && !mode; }
};

// Folds `incoming` into `pending`: the flag is OR-ed, and the first mode wins.
void merge_geometry_request(PetGeometryRequest& pending, const PetGeometryRequest& incoming);

// The pet's place lent to a presentation (a skill lesson) while it shows itself
// elsewhere: the window's place before, which it goes back to when that presentation
// ends, and the place the presentation put it at.
struct PetPlaceLoan {
    std::string holder;
    shell::PhysicalPosition home;
    shell::PhysicalPosition lent_at;
};

struct PetGeometryState {
    PetGeometryPhase phase = PetGeometryPhase::Idle;
    PetGeometryRequest pending;
    // Present while a drag with this id holds the window.
    std::optional<std::uint64_t> drag_admission;
    // The last stage point seen while the drag runs.
    std::optional<StagePoint> drag_endpoint;
    // Read and written by the holder of the Updating phase.
    std::optional<PetStageAnchor> stage_anchor;
    // Present from a lesson's move of the pet until that lesson ends.
    std::optional<PetPlaceLoan> loan;
};

// The window stands where the program put it for a while (a size fitted onto the
// work area, a lesson): that is not the user's place, and is not saved as theirs.
bool stands_where_the_program_put_it(const PetGeometryState& geometry, shell::PhysicalPosition outer);

struct PetDisplayRecoveryState {
    bool recovering = false;
};

// What the last composition repair did, for the pet page's diagnostics.
struct PetCompositionRecord {
    std::uint32_t repair_sequence = 0;
    std::optional<std::string> reason;
    bool redraw_requested = false;
    // The window's composition bits the last repair saw (see composition.cpp).
    std::optional<std::int32_t> style;
};

// The pending bootstrap recovery ticket: the main page may reload a pet page that
// never started, once per run, with a ticket it asked for shortly before. A ticket
// holds only while the settings revision it was issued at is still the current one,
// which the redemption reads under the revision lock (taken inside this state's lock).
struct RecoveryTicket {
    std::string text;
    std::uint64_t number = 0;
    std::uint64_t issued_at_revision = 0;
    std::uint64_t issued_at_ms = 0;
};

struct RecoveryTicketState {
    std::optional<RecoveryTicket> pending;
    // When the pet page last started to load (monotonic milliseconds); none before the first load.
    std::optional<std::uint64_t> pet_page_loaded_at_ms;
    // The number of the last ticket issued; the first is 1.
    std::uint64_t counter = 0;
    // A ticket was redeemed in this run; never cleared.
    bool consumed = false;
};

// The user's place of the pet while no monitor shows it (its monitor is gone, or not
// there yet), and the stage point the pet was put at instead, on the nearest monitor.
// The place is the user's still: the borrowed one is never saved over it.
struct DisplacedPetPlace {
    StagePoint saved;
    StagePoint shown;
};

// The pet window's managed state.
struct PetWindowState {
    base::Guarded<PetGeometryState> geometry;
    // Set while the pet stands away from a saved place that no monitor shows; cleared
    // when the place is on a monitor again or the pet is moved elsewhere.
    base::Guarded<std::optional<DisplacedPetPlace>> displaced;
    // At most one deferred update task runs; set by compare-and-swap, cleared by exchange.
    std::atomic<bool> deferred_update_running{false};
    // Every move outside a drag and every admitted drag moves it on; a delayed
    // position write only lands while it still holds the value it started with.
    std::atomic<std::uint64_t> move_epoch{0};
    // One per drag request, admitted or not: ids start at 1 and are never reused.
    std::atomic<std::uint64_t> drag_admission_counter{0};

    base::Guarded<PetDisplayRecoveryState> display_recovery;
    std::atomic<std::uint64_t> display_change_sequence{0};
    // Non-zero while a requested display recovery has not completed.
    std::atomic<std::uint64_t> latest_requested_display_change{0};

    base::Guarded<PetRendererReadiness> renderer;
    base::Guarded<std::optional<PetMoveInTarget>> move_in_target;

    // Starts the display recovery task for a request (reason, sequence); installed
    // by the display recovery. Without one a request completes at once.
    base::Guarded<std::function<void(const shell::App&, const std::string&, std::uint64_t)>> display_recovery_starter;

    base::Guarded<PetCompositionRecord> composition;

    // The page's hit rectangles: none means no clipping, an empty list no input at all.
    base::Guarded<std::optional<std::vector<PetHintInputRect>>> hint_rects;

    // Used by the bootstrap recovery and the pet page's loads only.
    base::Guarded<RecoveryTicketState> recovery_ticket;
    // The window was made without its page, which loads once a pet or an account appears.
    std::atomic<bool> page_held{false};
};

// The pet window's state, or nothing before start-up made it.
std::shared_ptr<PetWindowState> pet_window_state(const shell::App& app);

// The pet stands at `point` in place of a saved place no monitor shows: not a place to
// save over the user's.
bool stands_displaced(PetWindowState& pet, const StagePoint& point);

// Raises `value` to at least `candidate` (an atomic maximum).
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate);

}  // namespace pet_window
