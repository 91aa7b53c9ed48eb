/*
 * Turns a pet scale into a window frame, places the stage on a monitor's work area, and saves the
 * stage point. Layout lengths are logical: they are multiplied by a factor (scale factor times
 * text scale) and rounded, and sums run in 64 bits before they are clamped back to i32. A resize
 * finds the stage centre under the old layout, solves for the window corner under the new one,
 * pulls the result onto the work area below the stage, and sends it through the frame setter,
 * which reads it back. Both writers of the saved point share one routine, so the recovery veto
 * covers them alike.
 */
#include "pet_window/layout.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

// Held as 64-bit values so that std::clamp sees one type for the value and both bounds.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp_i32(std::int64_t value) { return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max)); }

std::string poisoned() { return std::string(base::kPoisonedLock); }

// The work area that a stage square of `side` physical pixels at `stage` overlaps
// most; none when it overlaps none.
std::optional<MonitorRect> work_area_under(StagePoint stage, std::int64_t side, std::span<const MonitorRect> areas) {
    // Ties keep the earlier area, because only a strictly larger overlap replaces it. A stage 292
    // wide at x 1800 covers 120 pixels of an area ending at 1920 and 172 of its right neighbour,
    // so at equal heights the neighbour is chosen.
    std::optional<MonitorRect> best;
    std::int64_t best_overlap = 0;
    for (const auto& area : areas) {
        const std::int64_t w = std::min<std::int64_t>(stage.x + side, area.x + std::int64_t{area.width}) -
                               std::max<std::int64_t>(stage.x, area.x);
        const std::int64_t h = std::min<std::int64_t>(stage.y + side, area.y + std::int64_t{area.height}) -
                               std::max<std::int64_t>(stage.y, area.y);
        // Both sides are tested for themselves: an area apart in x and in y gives two negative
        // numbers, whose product would look like an overlap.
        if (w > 0 && h > 0 && w * h > best_overlap) {
            best = area;
            best_overlap = w * h;
        }
    }
    return best;
}

base::Result<PetPositionPersistOutcome> persist_position(const shell::App& app, std::optional<std::uint64_t> epoch,
                                                         std::int32_t x, std::int32_t y) {
    auto pet = pet_window_state(app);
    if (!pet) return base::fail("the application state is not ready");
    core::SettingsWrite how;
    how.normalize = false;
    how.announce = core::SettingsAnnounce::none;
    // The recovery flag is read through the veto, as part of the write, and not up front. A
    // poisoned lock fails the write instead of passing for "not recovering".
    how.veto = [&pet]() -> base::Result<bool> {
        auto recovery = pet->display_recovery.lock();
        if (!recovery) return base::fail(poisoned());
        return (*recovery)->recovering;
    };
    auto written = core::write_settings(app, how, [&](core::Settings& copy) -> base::Result<bool> {
        // The epoch is compared inside the edit, so a move that bumped it while this write was on
        // its way still cancels the older point. Returning false here ends as Unchanged.
        if (epoch && pet->move_epoch.load() != *epoch) return false;
        if (copy.pet_position && copy.pet_position->x == x && copy.pet_position->y == y) return false;
        copy.pet_position = core::WindowPosition{x, y};
        return true;
    });
    if (!written) return base::fail(written.error().text);
    switch (*written) {
        case core::SettingsWritten::written: return PetPositionPersistOutcome::Written;
        case core::SettingsWritten::vetoed: return PetPositionPersistOutcome::SkippedDuringRecovery;
        case core::SettingsWritten::unchanged: break;
    }
    return PetPositionPersistOutcome::Unchanged;
}

// A window manager may take a request that grows a window upward while its bottom
// edge stays where it was for a pull on the top edge alone, and hold that edge inside
// the work area: a window taller than the work area would then be pushed down and hang
// below the screen. Stepped up a pixel first, the window's next frame moves both edges,
// which is granted as asked. Seen with openbox 3.6.1 (Debian 12, on Xvfb/Xorg 21.1 and
// GTK 3.24.38); other window managers grant the frame as asked, and the extra step costs
// them one configure round. The step can go once the window managers we support place a
// window that grows upward where its frame says (a test that grows the pet above the
// work area under each, pet_place_test, shows it).
base::Status unpin_bottom_edge(const shell::Window& window, std::int64_t new_bottom) {
    auto at = window.outer_position();
    auto size = window.outer_size();
    // The step is needed only when the bottom edge stays put: a window at y 100 and 380 high,
    // asked for a bottom of 480, goes to y 99 first. If the frame cannot be read, the step is left
    // out and the caller's own request still goes ahead.
    if (!at || !size || std::int64_t{at->y} + size->height != new_bottom) return base::ok();
    return set_windows_pet_frames(window, at->x, clamp_i32(std::int64_t{at->y} - 1),
                                  static_cast<std::int32_t>(std::min<std::uint32_t>(size->width, kI32Max)),
                                  static_cast<std::int32_t>(std::min<std::uint32_t>(size->height, kI32Max)));
}

}  // namespace

std::int32_t saturate_i32(double value) {
    const double rounded = std::round(value);
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it, as it is for values out of range.
    if (std::isnan(rounded)) return 0;
    if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

std::uint32_t physical_length(double logical, double f, bool at_least_one) {
    double rounded = std::round(logical * f);
    if (std::isnan(rounded)) rounded = 0;
    // The floor of 1 comes after the NaN check, so NaN also ends as 1 when asked for. A length of
    // 0.2 at factor 1 rounds to 0, or to 1 with the flag.
    if (at_least_one) rounded = std::max(rounded, 1.0);
    return static_cast<std::uint32_t>(std::clamp(rounded, 0.0, 4294967295.0));
}

double usable_text_scale(double text_scale) {
    // The finite check comes first because std::clamp would hand NaN back. Infinity gives 1 too,
    // not the maximum.
    return std::isfinite(text_scale) ? std::clamp(text_scale, 1.0, kMaxTextScale) : 1.0;
}

double window_scale_factor(const shell::Window& window) {
    auto factor = window.scale_factor();
    // A failed read, a non-finite value or one below 1 counts as 1. A scale of 1.5 with a text
    // scale of 1.25 gives 1.875.
    const double scale = factor && std::isfinite(*factor) ? std::max(*factor, 1.0) : 1.0;
    return scale * usable_text_scale(window.text_scale().value_or(1.0));
}

StagePoint stage_point_of(shell::PhysicalPosition outer, const PetWindowLayout& layout, double f) {
    // The offset is rounded by itself and then added to the whole-pixel corner: 33.5 at factor 1.5
    // is 50.25, so the stage starts 50 pixels in.
    const std::int64_t dx = saturate_i32(layout.stage_left * f);
    const std::int64_t dy = saturate_i32(layout.stage_top * f);
    return StagePoint{clamp_i32(outer.x + dx), clamp_i32(outer.y + dy)};
}

base::Result<PetWindowLayout> pet_window_layout(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    double scale = 1.0;
    {
        // The lock lives only in this block, so it is released before the tutorial peer is asked.
        auto settings = state->settings.lock();
        if (!settings) return base::fail(poisoned());
        scale = (*settings)->pet_scale;
    }
    auto held = pet_window_peers(app).held_tutorial_scale(app);
    if (!held) return base::fail(held.error());
    // The held scale counts only while the tutorial flag is set and a value is held; otherwise
    // petScale stands. The peer is asked in either case, so its error fails the call even with the
    // tutorial closed.
    if (pet_window_flags(app).skill_tutorial_open.load() && *held) scale = **held;
    return layout_for_scale(scale);
}

double pet_scale_from_window_height(std::uint32_t outer_height, double f) {
    const double h = static_cast<double>(outer_height) / f;
    // The height is read in two ways, as 632 per unit of scale or as 292 per unit plus a fixed 88,
    // and the smaller scale wins. At f 1, a height of 632 gives 1.0 against 1.863, so 1.0; a
    // height of 160 gives 0.253 against 0.247, so 0.247. A NaN candidate never displaces a number.
    const double tall = h / 632.0;
    const double short_form = (h - 88.0) / 292.0;
    double candidate = tall;
    if (std::isnan(tall)) candidate = short_form;
    else if (!std::isnan(short_form) && short_form < tall) candidate = short_form;
    return effective_pet_scale(candidate);
}

base::Result<GeometryChange> guarded_pet_geometry_change(const shell::Window& window, const PetWindowLayout& before,
                                                         const PetWindowLayout& after,
                                                         std::span<const MonitorRect> work_areas,
                                                         const std::optional<PetStageAnchor>& anchor) {
    const double f = window_scale_factor(window);
    auto position = window.outer_position();
    if (!position) return base::fail("pet position unavailable for guarded geometry change");
    GeometryChange change;
    // The remembered centre is used only while the window stands exactly where the last change put
    // it. Working the centre out again from a rounded corner on each resize would let the stage
    // drift; after a move by someone else the old centre no longer applies.
    if (anchor && anchor->window_at == *position) {
        change.anchor = *anchor;
    } else {
        change.anchor.centre_x = position->x / f + before.stage_left + before.stage_width * 0.5;
        change.anchor.centre_y = position->y / f + before.stage_top + before.stage_height * 0.5;
    }
    const double g = window_scale_factor(window);
    // This inverts the sum above. A window at x 100, factor 2, with the stage 50 in and 292 wide
    // has its centre at 50 + 50 + 146 = 246; for a stage 146 wide at the same inset, x becomes
    // (246 - 50 - 73) × 2 = 246.
    std::int32_t x = saturate_i32((change.anchor.centre_x - after.stage_left - after.stage_width * 0.5) * g);
    std::int32_t y = saturate_i32((change.anchor.centre_y - after.stage_top - after.stage_height * 0.5) * g);
    const std::uint32_t width = physical_length(after.width, g);
    const std::uint32_t height = physical_length(after.height, g);
    // A stage grown past the edge of the screen would be cut off: the stage with the
    // room above it is pulled onto the work area, and the window moves along. The room
    // beside the stage is where the pet's bubbles and menu open, so the window's sides
    // stay on the work area too; its bottom is the stage's.
    const StagePoint stage = stage_point_of({x, y}, after, g);
    change.kept_stage = stage;
    const std::int64_t side = physical_length(after.stage_width, g, true);
    // With no work areas given, or none under the stage, nothing is pulled and the window goes
    // where the centre puts it.
    const auto area = work_area_under(stage, side, work_areas);
    if (area) {
        // The clamp takes a centre and subtracts a half of its own, so this half is rounded the
        // same way: a side of 293 gives 147 in both places. With equal factors, a stage that
        // already fits comes back unmoved.
        const std::int64_t half = saturate_i32(static_cast<double>(side) * 0.5);
        const StagePoint kept = clamp_pet_frame_to_monitor(clamp_i32(stage.x + half), clamp_i32(stage.y + half), *area,
                                                           after.stage_width / 292.0);
        // The window moves by as much as the stage was pulled: a stage brought from 1800 to 1628
        // takes 172 off x.
        x = clamp_i32(std::int64_t{x} + kept.x - stage.x);
        y = clamp_i32(std::int64_t{y} + kept.y - stage.y);
        const std::int64_t left = area->x;
        const std::int64_t right = left + std::int64_t{area->width};
        // The inner max keeps the upper bound from falling below the lower, which std::clamp does
        // not allow. A window 1200 wide on an area from 0 to 1000 therefore sits at 0 and
        // overhangs on the right.
        x = clamp_i32(std::clamp<std::int64_t>(x, left, std::max(left, right - std::int64_t{width})));
    }
    // Holds the position asked for; the setter below fails unless the window reports exactly that,
    // so the next resize can match it.
    change.anchor.window_at = shell::PhysicalPosition{x, y};
    // Only a window whose top reaches above the work area needs the step, and it must come before
    // the real frame.
    if (area && y < area->y) {
        if (auto stepped = unpin_bottom_edge(window, std::int64_t{y} + height); !stepped) {
            return base::fail(stepped.error());
        }
    }
    // Sizes above the i32 range become negative here and are refused by the setter.
    if (auto framed = set_windows_pet_frames(window, x, y, static_cast<std::int32_t>(width),
                                             static_cast<std::int32_t>(height));
        !framed) {
        return base::fail(framed.error());
    }
    // A failed read here leaves the position empty but does not undo the change or fail it.
    if (auto moved = window.outer_position()) change.position = *moved;
    return change;
}

MonitorRect monitor_rect(const shell::Monitor& monitor) {
    // std::fmax drops a NaN scale factor and gives 1, where std::max with the same order of
    // arguments would keep the NaN.
    return MonitorRect{monitor.work_area.position.x, monitor.work_area.position.y, monitor.work_area.size.width,
                       monitor.work_area.size.height,
                       std::fmax(monitor.scale_factor, 1.0) * usable_text_scale(monitor.text_scale)};
}

std::pair<std::int64_t, std::int64_t> default_pet_position(const MonitorRect& monitor, double width, double height) {
    const double g = std::fmax(monitor.scale_factor, 1.0);
    const std::int64_t w = physical_length(width, g, true);
    const std::int64_t h = physical_length(height, g, true);
    const double margin_value = std::round(monitor.scale_factor * 40.0);
    const std::int64_t margin = std::isnan(margin_value) ? 0 : static_cast<std::int64_t>(margin_value);
    // A box that does not fit starts at the work area's own left or top edge. On a 1920 × 1040
    // area at the origin with scale 1, a box of 292 × 380 lands at (1588, 620).
    const std::int64_t x = std::max<std::int64_t>(monitor.x + std::int64_t{monitor.width} - margin - w, monitor.x);
    const std::int64_t y = std::max<std::int64_t>(monitor.y + std::int64_t{monitor.height} - margin - h, monitor.y);
    return {x, y};
}

StagePoint clamp_pet_frame_to_monitor(std::int32_t cx, std::int32_t cy, const MonitorRect& monitor, double raw_scale) {
    const double stage = 292.0 * effective_pet_scale(raw_scale);
    const double g = std::fmax(monitor.scale_factor, 1.0);
    const std::int64_t side = physical_length(stage, g, true);
    const std::int64_t half = saturate_i32(static_cast<double>(side) * 0.5);
    const std::int64_t wanted_x = clamp_i32(std::int64_t{cx} - half);
    const std::int64_t wanted_y = clamp_i32(std::int64_t{cy} - half);
    // The frame never gets narrower than 292 or lower than 214, and the stage sits at its bottom
    // centre. At factor 1 a stage of 100 has 96 beside it on the left and 114 above it.
    const double frame_w = std::max(stage, 292.0);
    const double frame_h = std::max(88.0 + stage, 214.0);
    const std::int64_t top = saturate_i32((frame_h - stage) * g);
    const std::int64_t left = saturate_i32((frame_w - stage) * 0.5 * g);
    const std::int64_t wp = physical_length(frame_w, g, true);
    const std::int64_t hp = physical_length(frame_h, g, true);
    std::int64_t fx = clamp_i32(wanted_x - left);
    std::int64_t fy = clamp_i32(wanted_y - top);
    const std::int64_t mx = monitor.x;
    const std::int64_t my = monitor.y;
    const std::int64_t right = mx + std::int64_t{monitor.width};
    const std::int64_t bottom = my + std::int64_t{monitor.height};
    const bool overlaps = fx + wp > mx && right > fx && fy + hp > my && bottom > fy;
    // A frame that does not overlap this work area, or only touches its edge, is not dragged over:
    // the unclamped stage point is the answer.
    if (!overlaps) return StagePoint{static_cast<std::int32_t>(wanted_x), static_cast<std::int32_t>(wanted_y)};
    // The frame is clamped, not the stage, and the last line converts back. For a 292 stage
    // centred at (1900, 1000) on a 1920 × 1040 area at factor 1, the frame moves from (1754, 766)
    // to (1628, 660), so the stage point is (1628, 748).
    fx = std::clamp(fx, mx, std::max(mx, right - wp));
    fy = std::clamp(fy, my, std::max(my, bottom - hp));
    return StagePoint{clamp_i32(fx + left), clamp_i32(fy + top)};
}

base::Result<std::optional<StagePoint>> pet_frame_after_wellness(const shell::App& app, const shell::Window& window,
                                                                 const core::Settings& settings) {
    const double scale = effective_pet_scale(settings.pet_scale);
    const auto layout = layout_for_scale(scale);
    std::optional<shell::PhysicalPosition> point;
    // The saved stage point comes before the window's present place. If neither is to be had, the
    // point stays empty and the fitting call is asked without one.
    if (settings.pet_position) {
        point = shell::PhysicalPosition{settings.pet_position->x, settings.pet_position->y};
    } else if (auto outer = window.outer_position()) {
        const auto stage = stage_point_of(*outer, layout, window_scale_factor(window));
        point = shell::PhysicalPosition{stage.x, stage.y};
    }
    const double side = 292.0 * scale * desktop_text_scale(app);
    auto fitted = core::clamp_window_to_monitor(app, point, side, side);
    if (!fitted) return base::fail(fitted.error());
    // With no fitted point the window stays where it is, and the empty answer is a success.
    if (!*fitted) return std::optional<StagePoint>{};
    // The fitted point is the stage's corner, so it is turned into a window origin before the
    // move; the caller still gets the stage point.
    auto origin = place_pet_window_on_monitors(app, **fitted, scale);
    if (!origin) return base::fail(origin.error());
    if (auto moved = window.set_position(*origin); !moved) return base::fail(moved.error());
    return std::optional<StagePoint>{StagePoint{(*fitted)->x, (*fitted)->y}};
}

base::Status set_windows_pet_frames(const shell::Window& window, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height) {
    if (width < 0) return base::fail("pet window width exceeds i32");
    if (height < 0) return base::fail("pet window height exceeds i32");
    const shell::PhysicalSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    if (auto framed = window.set_frame(shell::PhysicalRect{{x, y}, size}); !framed) return framed;
    auto position = window.outer_position();
    if (!position) return base::fail(position.error());
    auto outer = window.outer_size();
    if (!outer) return base::fail(outer.error());
    // The match must be exact: a window manager that shifts or resizes the window by one pixel
    // makes this fail, although the frame has already been requested.
    if (!(*position == shell::PhysicalPosition{x, y}) || !(*outer == size)) {
        using std::to_string;
        return base::fail("Windows pet parent bounds mismatch: expected position=(" + to_string(x) + ", " + to_string(y) +
                          ") size=(" + to_string(width) + ", " + to_string(height) + ") actual position=(" +
                          to_string(position->x) + ", " + to_string(position->y) + ") size=(" +
                          to_string(outer->width) + ", " + to_string(outer->height) + ")");
    }
    auto content = window.content_frame();
    if (!content) return base::fail(content.error());
    // The page view must fill the window's outer frame exactly, so a border or title bar around it
    // would fail here.
    if (!(content->position == *position) || !(content->size == size)) {
        const std::int64_t right = std::int64_t{content->position.x} + content->size.width;
        const std::int64_t bottom = std::int64_t{content->position.y} + content->size.height;
        using std::to_string;
        return base::fail("Windows Pet web view frame mismatch: expected client position=(0, 0) size=(" +
                          to_string(width) + ", " + to_string(height) + ") actual screen frame=(" +
                          to_string(content->position.x) + ", " + to_string(content->position.y) + ", " +
                          to_string(right) + ", " + to_string(bottom) + ") parent client origin=(" +
                          to_string(position->x) + ", " + to_string(position->y) + ")");
    }
    return base::ok();
}

base::Result<PetPositionPersistOutcome> persist_pet_window_position(const shell::App& app, std::int32_t x,
                                                                    std::int32_t y) {
    // Without an epoch the write is not dropped for a later move; the veto and the equality check
    // still apply.
    return persist_position(app, std::nullopt, x, y);
}

base::Result<PetPositionPersistOutcome> persist_moved_pet_window_position(const shell::App& app, std::uint64_t epoch,
                                                                          std::int32_t x, std::int32_t y) {
    return persist_position(app, epoch, x, y);
}

}  // namespace pet_window
