#pragma once
// The one rule that decides whether the pet is hidden, shown click-through or
// shown interactive, from everything that may hold it: the user's switch, the
// available pets, the fullscreen overlay, a timed-away skill, a pet moving in,
// the Ask and reminder windows, the assistant tutorial, and how far the pet page
// has drawn. Nothing is remembered: each call decides from the state as it is.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/settings.hpp"
#include "pet_window/peers.hpp"
#include "shell/window.hpp"

namespace core {
struct AppState;
}
namespace shell {
class App;
}

namespace pet_window {

enum class PetWellnessGate { Allow, Hide, Preserve };
const char* wellness_gate_name(PetWellnessGate gate);
PetWellnessGate pet_wellness_gate(const WellnessGateInputs& overlay, bool returning);

enum class PetPresentationMode { Hidden, ClickThrough, Interactive };

inline constexpr const char* kPetSuppressed = "pet window is suppressed by another presentation owner";
inline constexpr const char* kPetWindowNotFound = "pet window not found";
// The presentation and the desktop overlay writer lock belong to the main thread,
// where the window calls run: a worker that held the lock and waited for a window call
// would lock up with a main thread waiting for the lock. Workers queue the visibility
// sync instead (visibility.hpp).
inline constexpr const char* kPresentationOffMainThread = "the pet window's presentation changes only on the main thread";
base::Status check_on_presentation_thread(const shell::App& app);

// The active pet: the signed-in account's, else the settings' activePetId.
base::Result<std::string> active_pet_id(core::AppState& state);
// Pets are listed in the settings, or a signed-in account has some.
base::Result<bool> pet_available(core::AppState& state, const core::Settings& settings);
// The active pet is the one moving in.
base::Result<bool> is_move_in_suppressed(const shell::App& app);
// Any desktop overlay flag or the assistant tutorial's hold (a poisoned lock is read through).
bool desktop_overlay_holds_pet(core::AppState& state);

// Decides and applies the presentation; the caller holds the desktop overlay writer lock.
base::Result<core::Settings> apply_pet_window_presentation(const shell::App& app, bool keep_frame, bool returning);
// The same, taking the desktop overlay writer lock itself. Both refuse to run off
// the main thread (kPresentationOffMainThread), so the lock is never held while
// waiting for the main loop.
base::Result<core::Settings> request_pet_visibility_restore(const shell::App& app, bool keep_frame, bool returning);
// Success exactly when a pass with returning false would show the pet.
base::Status ensure_pet_window_unsuppressed(const shell::App& app);

base::Status show_pet_window_without_activation(const shell::App& app, const shell::Window& pet);
base::Status set_pet_ignore_cursor_events(const shell::App& app, const shell::Window& pet, bool ignore);

}  // namespace pet_window
