#pragma once
// Desktop overlays: while the Ask window or the reminder window is open beside
// the pet, the pet window is presented differently. Each opening and closing
// records its flag here and re-applies the pet window's presentation at once on
// the main thread; when another presentation change holds the pet window, the
// re-application is tried again in the background a few times.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/result.hpp"
#include "runtime/clock.hpp"

namespace shell {
class App;
}

namespace core {

struct AppState;

enum class DesktopOverlayKind : std::uint8_t {
    ask = 0,
    reminder_delivery = 1,
    reminder_pet = 2,
    // Both reminder flags go down, whatever value comes with it.
    clear_reminders = 3,
};

inline constexpr const char* kOverlayWriterBusy = "desktop overlay writer busy";
inline constexpr const char* kOverlayWriterPoisoned = "desktop overlay writer poisoned";
// Between the first failure and each retry: 100 ms, then 250 ms, then 1 s more.
inline constexpr std::array<runtime::Duration, 3> kOverlayRetryDelays{
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(1000)};

// How the pet window re-applies its presentation with the overlay flags as they
// are now. It runs on the main thread while the desktop overlay writer lock is
// held by the caller, so it must not take that lock itself. The default answers
// ok and does nothing; the pet window installs the real one when it is created.
using PetPresentationHook = std::function<base::Status(shell::App&)>;
// Asks the reminder window to refresh itself; on the main thread the refresh may
// run at once and reconcile again. The default does nothing.
using ReminderRefreshHook = std::function<void(shell::App&)>;

struct OverlayHooks {
    PetPresentationHook pet_presentation;
    ReminderRefreshHook reminder_refresh;
};

// Installed on the app's state by the windows they stand for; nullptr puts the default back.
void set_pet_presentation_hook(const shell::App& app, PetPresentationHook hook);
void set_reminder_refresh_hook(const shell::App& app, ReminderRefreshHook hook);

// Records one flag under the flags' lock, ignoring its poison mark.
void set_desktop_overlay_flag(AppState& state, DesktopOverlayKind kind, bool value);

// Records the flag, refreshes the reminder window (Ask only), runs one step and,
// when it failed, starts the background retries. Answers the step's result, so
// the caller sees the first failure even though a retry is under way.
base::Status reconcile_desktop_overlays(shell::App& app, DesktopOverlayKind kind, bool value);

// Re-applies the presentation on the main thread and waits for the answer; inline
// when already there, so the main thread never waits on its own loop.
base::Status desktop_overlay_reconciliation_step(shell::App& app);

// What runs on the main thread: only tries the desktop overlay writer lock, never waits.
base::Status restore_pet_through_overlay_writer(shell::App& app);

// Retries after each of kOverlayRetryDelays on the runtime's clock until one step
// succeeds; logs once when all three failed.
void retry_desktop_overlay_reconciliation(shell::App app);

}  // namespace core
