#pragma once
// What the overlay commands share: the parts of the app they lock, the tray refresh,
// the wall clock and the window steps of the overlay window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "shell/geometry.hpp"

namespace core {
struct AppState;
}
namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

struct FullscreenOverlay;
struct FullscreenOverlayState;

struct OverlayParts {
    std::shared_ptr<core::AppState> state;
    std::shared_ptr<FullscreenOverlay> overlay;
};

base::Result<OverlayParts> overlay_parts(const shell::App& app);

// One change of the overlay as it opens: the desktop overlay writer, which the change
// holds while its window steps run, and the ticket the record's fence gave it, so a
// later step can tell whether another change came in between. A record that refused
// the change leaves its answer in `refusal` (the command's plain answer) and no ticket.
struct OverlayChange {
    OverlayParts parts;
    std::optional<base::WriterLock::Lock> writer;
    std::uint64_t ticket = 0;
    std::optional<std::string> refusal;

    FullscreenOverlay& overlay() const { return *parts.overlay; }
};
// What a change asks of the record under its lock: a refusal, or nothing to go on
// (it may mark the record as it admits the change).
using OverlayAdmission = std::function<std::optional<std::string>(FullscreenOverlayState&)>;
// Takes the writer, then looks at the record once: the writer before the record, as
// every holder of both takes them. Fails "poisoned lock: …" on either lock.
base::Result<OverlayChange> open_overlay_change(const shell::App& app, const OverlayAdmission& admit);
// Redraws the tray from the current state.
void refresh_tray(const shell::App& app);
// Milliseconds since 1970 on the runtime's clock.
std::uint64_t unix_now_ms(const shell::App& app);
// Moves, then sizes the window to the monitor's full bounds or its work area.
base::Status fit_window_to_rect(const shell::Window& window, const shell::Monitor& monitor, bool full_bounds);
// The overlay's look, asserted again before each presentation: no frame, above
// everything, no shadow, on every workspace, not in fullscreen mode, transparent.
base::Status prepare_overlay_window(const shell::Window& window);
// Shows the window without taking the focus, then raises it above the others.
base::Status show_overlay_without_focus(const shell::Window& window);

}  // namespace presentations
