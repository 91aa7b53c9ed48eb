#pragma once
// Sizing and placing the pet window from the one layout rule: the layout of the
// scale in force, the frame change that keeps the stage centre in place, the
// default and clamped stage points on a monitor, the frame setter, and the two
// writers of the saved stage point (petPosition).
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/result.hpp"
#include "core/settings.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/window_layout.hpp"
#include "shell/geometry.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// ---- conversions -------------------------------------------------------------
// round(value) (halves away from zero) saturated to i32; NaN gives 0.
std::int32_t saturate_i32(double value);
// round(logical × f) clamped to 0 ... 4294967295, raised to 1 when `at_least_one`.
std::uint32_t physical_length(double logical, double f, bool at_least_one = false);
// The pet's page is laid out in the units of its layout, and the web view draws each of
// them as scale factor × text scale pixels: a desktop's large text zooms the whole page.
// So the window, its input shape and its place are all counted in those pixels, and the
// pet shows whole, as large as its bubbles' text. The text scale counts from 1 to 4;
// 1 where it cannot be read.
inline constexpr double kMaxTextScale = 4.0;
double usable_text_scale(double text_scale);
// The window's scale factor (at least 1; 1 where it cannot be read) times its text scale.
double window_scale_factor(const shell::Window& window);
// The stage point of a window standing at `outer` with `layout` at factor f.
StagePoint stage_point_of(shell::PhysicalPosition outer, const PetWindowLayout& layout, double f);

// ---- layouts -------------------------------------------------------------------
// The layout of the scale in force: the skill tutorial's held scale while it holds
// the pet, else the settings' petScale.
base::Result<PetWindowLayout> pet_window_layout(const shell::App& app);
// The effective scale a window of this outer height (physical) was laid out for.
double pet_scale_from_window_height(std::uint32_t outer_height, double f);

// A monitor's work area in physical pixels and its scale (callers raise it to 1), its
// text scale included.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
};
MonitorRect monitor_rect(const shell::Monitor& monitor);

struct GeometryChange {
    // The window's position after the change, when it could be read back.
    std::optional<shell::PhysicalPosition> position;
    // The stage centre the change kept and where it put the window for it.
    PetStageAnchor anchor;
    // The stage point at that centre for the new size: the pet's place as the user
    // gave it, which a move made only so that the new size fits does not change.
    StagePoint kept_stage;
};
// Resizes the window from `before` to `after` keeping the stage centre in place (the
// anchor's centre while the window still stands where the anchor says), then pulls
// the stage with the room above it, and the window's sides, onto the work area the
// stage overlaps most. A window taller than that work area reaches above it.
base::Result<GeometryChange> guarded_pet_geometry_change(const shell::Window& window, const PetWindowLayout& before,
                                                         const PetWindowLayout& after,
                                                         std::span<const MonitorRect> work_areas = {},
                                                         const std::optional<PetStageAnchor>& anchor = std::nullopt);

// Bottom-right of the work area for a box of the logical size, a margin of 40 × scale in.
std::pair<std::int64_t, std::int64_t> default_pet_position(const MonitorRect& monitor, double width, double height);
// The skill tutorial's compact frame (stage with room above) around the stage
// centre (cx, cy), pulled into the monitor it overlaps; answers the stage point.
StagePoint clamp_pet_frame_to_monitor(std::int32_t cx, std::int32_t cy, const MonitorRect& monitor, double raw_scale);
// Moves the window back after a wellness break without resizing it; the stage point used.
base::Result<std::optional<StagePoint>> pet_frame_after_wellness(const shell::App& app, const shell::Window& window,
                                                                 const core::Settings& settings);

// Sets the window's frame and its page view's together and checks both took it.
base::Status set_windows_pet_frames(const shell::Window& window, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height);

// ---- the saved stage point -------------------------------------------------------
enum class PetPositionPersistOutcome { Written, Unchanged, SkippedDuringRecovery };

base::Result<PetPositionPersistOutcome> persist_pet_window_position(const shell::App& app, std::int32_t x,
                                                                    std::int32_t y);
// As above, but a move epoch that moved on since `epoch` counts as Unchanged.
base::Result<PetPositionPersistOutcome> persist_moved_pet_window_position(const shell::App& app, std::uint64_t epoch,
                                                                          std::int32_t x, std::int32_t y);

}  // namespace pet_window
