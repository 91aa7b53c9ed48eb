#pragma once
// What other features share with the pet window: the values its public calls take
// and answer, the flags the skill menu, the skill tutorial, the skill cursor and the
// pet page set on it, and the few holds another feature may keep on its state for a
// while. The state itself, with its locks, is the pet window's own
// (pet_window/private/state.hpp): other features reach it only through the calls
// declared in the pet window's public headers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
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

// Makes the pet window's state (start-up, before the window is created).
void manage_pet_window_state(const shell::App& app);

// The display recovery flag; a poisoned lock counts as a recovery in progress.
bool is_pet_display_recovery_active(const shell::App& app);
// A recovery runs, or one was asked for and has not completed its last attempt.
bool is_pet_display_recovery_pending(const shell::App& app);

// Requests a display recovery: a new sequence, raised into the latest requested
// one, and the recovery task started with the reason.
void request_pet_display_recovery(const shell::App& app, const std::string& reason);

// The pet page has presented a frame (a poisoned record counts as presented);
// false before the pet window's state exists.
bool pet_page_presented_frame(const shell::App& app);

// One lock of the pet window's state that another feature keeps while it decides
// something the lock must hold still for; let go when dropped or released.
class PetStateHold {
public:
    PetStateHold() = default;
    explicit PetStateHold(std::shared_ptr<void> held) : held_(std::move(held)) {}
    void release() { held_.reset(); }

private:
    std::shared_ptr<void> held_;
};

// The display recovery held still: none begins or ends while `hold` lives.
// `pending` is is_pet_display_recovery_pending as it stands. Nothing before the
// pet window's state exists; an error when the lock was poisoned.
struct DisplayRecoveryHold {
    PetStateHold hold;
    bool pending = false;
};
base::Result<std::optional<DisplayRecoveryHold>> hold_pet_display_recovery(const shell::App& app);

// The move-in target held still: no pet starts or stops moving in while `hold`
// lives. Nothing before the pet window's state exists; an error when the lock was
// poisoned.
struct MoveInHold {
    PetStateHold hold;
    bool moving_in = false;
};
base::Result<std::optional<MoveInHold>> hold_pet_move_in(const shell::App& app);

}  // namespace pet_window
