#pragma once
// The flags, slots and counters through which the pet window's parts coordinate:
// who owns the window's frame, the display recovery, what the pet page's renderer
// has drawn and which pet is moving in. Everything starts idle, empty, false or 0,
// lives for the whole run and is never saved.
//
// The flags other subsystems set on the pet window (the skill menu, the skill
// tutorial, the skill cursor, the page's input) are its `PetWindowFlags`. Some of
// what the pet window reads lives on core::AppState because it is shared wider:
// the assistant tutorial's desktop hold (`assistant_tutorial_owns_desktop`), the
// desktop overlay flags and their writer lock, and the bootstrap recovery ticket
// state under the settings revision lock (`settings_revision`).
//
// Lock order: the geometry lock before the display recovery lock; the move-in
// target's lock before the account pet cache's (the media cache tasks hold it while
// they decide on the active pet); every other lock here is taken alone. No lock is
// held while the window is moved or resized: the Dragging and Updating phases keep
// other owners out instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The pet's stage point: the physical screen position of the stage's top-left corner.
struct StagePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const StagePoint&) const = default;
};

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

// Where the last frame change meant the stage centre to be (logical screen pixels)
// and where it put the window for that. A frame pulled onto the work area leaves the
// stage off that centre; while the window still stands where it was put, the next
// change starts from the centre meant, so the pet comes back when it shrinks again.
struct PetStageAnchor {
    double centre_x = 0;
    double centre_y = 0;
    shell::PhysicalPosition window_at;
    bool operator==(const PetStageAnchor&) const = default;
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
};

struct PetDisplayRecoveryState {
    bool recovering = false;
};

// One report of the pet page's renderer: which pet, which asset state of it, which attempt.
struct PetRendererReport {
    std::string pet_id;
    std::string asset_state_id;
    std::uint64_t generation = 0;
    bool operator==(const PetRendererReport&) const = default;
};

struct PetRendererReadiness {
    std::optional<PetRendererReport> target;
    std::optional<PetRendererReport> decoded;
    std::optional<PetRendererReport> presented;
};

struct PetMoveInTarget {
    std::string pet_id;  // trimmed, never empty
    std::uint64_t request_id = 0;  // never 0
    bool operator==(const PetMoveInTarget&) const = default;
};

// One hit rectangle the pet page reports, in logical client pixels of the pet window.
struct PetHintInputRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// What the last composition repair did, for the pet page's diagnostics.
struct PetCompositionRecord {
    std::uint32_t repair_sequence = 0;
    std::optional<std::string> reason;
    bool redraw_requested = false;
    // The window's composition bits the last repair saw (see composition.cpp).
    std::optional<std::int32_t> style;
};

// The pet window's managed state.
struct PetWindowState {
    base::Guarded<PetGeometryState> geometry;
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
};

// The pet window's flags that the skill menu, the skill tutorial, the skill cursor
// and the pet page set: each is read and written alone, without a lock.
struct PetWindowFlags {
    // The skill menu is open natively (its whole surface takes input).
    std::atomic<bool> skill_menu_open{false};
    // A skill tutorial holds the pet window.
    std::atomic<bool> skill_tutorial_open{false};
    // A skill cursor follows the pointer over the pet.
    std::atomic<bool> skill_cursor{false};
    // The pet page takes input.
    std::atomic<bool> input_ready{false};
};

// The pet window's flags, made on first use; they live for the whole run.
PetWindowFlags& pet_window_flags(const shell::App& app);

// The pet window's state, or nothing before start-up made it.
std::shared_ptr<PetWindowState> pet_window_state(const shell::App& app);

// The display recovery flag; a poisoned lock counts as a recovery in progress.
bool is_pet_display_recovery_active(const shell::App& app);

// Requests a display recovery: a new sequence, raised into the latest requested
// one, and the recovery task started with the reason.
void request_pet_display_recovery(const shell::App& app, const std::string& reason);

// Raises `value` to at least `candidate` (an atomic maximum).
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate);

}  // namespace pet_window
