/*
 * Works out which pixels of the pet window take input and which are shown, and hands both to the
 * window as physical rectangles. The compact input region is a box in the bottom right corner of
 * the client area; once hint rectangles are stored, it shrinks to their parts inside that box.
 * Applying sets the input region first and the shown region second, while verifying reads the
 * input region back, compares covered pixels and repairs it once. The scale and the hints are each
 * read under their own lock, and these locks are released before the window is changed.
 */
#include "pet_window/input_region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/composition.hpp"
#include "pet_window/layout.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }

// NaN is caught first because it passes through clamp, and converting it or an out-of-range double
// to an integer is undefined. Infinities end at the 32-bit limits.
std::int32_t saturate_floor(double value) {
    const double v = std::floor(value);
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

std::int32_t saturate_ceil(double value) {
    const double v = std::ceil(value);
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Right and bottom are exclusive. The edges are 64 bits wide so that their differences cannot
// overflow, even between the two 32-bit limits.
struct Box {
    std::int64_t left, top, right, bottom;
};

// Edges round outward, so a partly covered pixel counts. With x 10.3, width 20 and f 1.25, the
// left edge 12.875 becomes 12 and the right edge 37.875 becomes 38.
Box hint_box(const PetHintInputRect& r, double f) {
    return Box{saturate_floor(r.x * f), saturate_floor(r.y * f), saturate_ceil((r.x + r.width) * f),
               saturate_ceil((r.y + r.height) * f)};
}

// Needs right >= left and bottom >= top: a width of -1 would wrap to 4294967295. The callers test
// for a non-empty box first.
shell::PhysicalRect rect_of(const Box& b) {
    return shell::PhysicalRect{{static_cast<std::int32_t>(b.left), static_cast<std::int32_t>(b.top)},
                               {static_cast<std::uint32_t>(b.right - b.left), static_cast<std::uint32_t>(b.bottom - b.top)}};
}

// Negative coordinates down to -16384 pass, since a hint may begin outside the window; a zero or
// negative length does not.
bool valid_hint(const PetHintInputRect& r) {
    constexpr double kLimit = 16384;
    const auto coordinate = [](double v) { return std::isfinite(v) && std::fabs(v) <= kLimit; };
    const auto length = [](double v) { return std::isfinite(v) && v > 0 && v <= kLimit; };
    return coordinate(r.x) && coordinate(r.y) && length(r.width) && length(r.height);
}

// No list and an empty list differ: without a list the whole compact box takes input, with an
// empty one nothing does. The list is copied out, so the lock is not held while it is used.
base::Result<std::optional<std::vector<PetHintInputRect>>> stored_hints(const shell::App& app) {
    auto pet = pet_window_state(app);
    if (!pet) return std::optional<std::vector<PetHintInputRect>>{};
    auto hints = pet->hint_rects.lock();
    if (!hints) return base::fail(poisoned());
    return **hints;
}

// A region as bands from top to bottom, each with its covered spans from left to right:
// one form for each set of pixels, so two regions compare equal exactly when they cover
// the same pixels.
struct Band {
    // The bottom row is exclusive, as is the end of each span.
    std::int64_t top, bottom;
    // Sorted, with a gap between neighbours, since overlapping and touching spans are joined. The
    // comparison depends on this.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    bool operator==(const Band&) const = default;
};

// Cuts the plane at every top and bottom edge. Between two neighbouring edges a rectangle covers
// either the full height of the strip or none of it, so each strip needs just a list of horizontal
// spans.
std::vector<Band> banded(const std::vector<shell::PhysicalRect>& rects) {
    std::vector<std::int64_t> edges;
    for (const auto& r : rects) {
        if (r.size.width == 0 || r.size.height == 0) continue;
        edges.push_back(r.position.y);
        // Widened before adding: a signed position plus an unsigned height would be computed
        // unsigned, and -10 + 5 would become 4294967291.
        edges.push_back(std::int64_t{r.position.y} + r.size.height);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<Band> bands;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        Band band{edges[i], edges[i + 1], {}};
        for (const auto& r : rects) {
            if (r.size.width == 0 || r.size.height == 0) continue;
            if (r.position.y > band.top || std::int64_t{r.position.y} + r.size.height < band.bottom) continue;
            band.spans.emplace_back(r.position.x, std::int64_t{r.position.x} + r.size.width);
        }
        std::sort(band.spans.begin(), band.spans.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> joined;
        for (const auto& span : band.spans) {
            // Relies on the sort above. Touching spans join too, so 0 to 10 and 10 to 20 become 0
            // to 20.
            if (!joined.empty() && span.first <= joined.back().second) {
                // The maximum is needed because an earlier span may reach further: 0 to 30
                // followed by 5 to 10 must stay 0 to 30.
                joined.back().second = std::max(joined.back().second, span.second);
            } else {
                joined.push_back(span);
            }
        }
        band.spans = std::move(joined);
        // A gap between rectangles leaves no band, which is why the join below also checks that
        // the two bands touch.
        if (band.spans.empty()) continue;
        // Strips with equal spans merge, so two equally wide rectangles stacked at 0 to 10 and 10
        // to 20 give the same single band as one from 0 to 20.
        if (!bands.empty() && bands.back().bottom == band.top && bands.back().spans == band.spans) {
            bands.back().bottom = band.bottom;
        } else {
            bands.push_back(std::move(band));
        }
    }
    return bands;
}

// The type is tested before reading, so a number written as a string is refused and not converted.
base::Result<double> number_of(const base::Json& value) {
    if (!value.is_number()) return base::fail("expected a number");
    return value.get<double>();
}

}  // namespace

// The order, overlap and splitting of the rectangles do not matter, so a list that was cut up
// differently on its way back still matches.
bool same_input_area(const std::vector<shell::PhysicalRect>& a, const std::vector<shell::PhysicalRect>& b) {
    return banded(a) == banded(b);
}

base::Result<std::vector<shell::PhysicalRect>> compact_pet_input_region(const shell::App& app,
                                                                        const shell::Window& window,
                                                                        double region_height) {
    auto client = window.inner_size();
    if (!client) return base::fail("failed to read the Windows Pet client bounds: " + client.error());
    const std::int64_t W = client->width;
    const std::int64_t H = client->height;
    double scale = 1.0;
    {
        auto state = app.try_state<core::AppState>();
        if (!state) return base::fail("the application state is not ready");
        auto settings = state->settings.lock();
        if (!settings) return base::fail(poisoned());
        scale = (*settings)->pet_scale;
    }
    // The region follows the window's real client size, in proportion to the layout.
    const auto layout = layout_for_scale(scale);
    const double stage = layout.stage_width;
    // Anything below 1, negative results included, becomes 0 and makes the box empty in that
    // direction.
    const auto proportion = [](double value) -> std::int64_t {
        const std::int32_t v = saturate_i32(value);
        return v < 1 ? 0 : v;
    };
    const std::int64_t wpx = proportion(static_cast<double>(W) * std::max(stage, 292.0) / layout.width);
    // At a stage width of 292 the height share is region_height itself; at 392 it is region_height
    // + 100. The width share above does not drop below 292, while this one keeps shrinking with
    // the stage.
    const std::int64_t hpx = proportion(static_cast<double>(H) * (region_height + stage - 292.0) / layout.height);
    // The box hangs from the bottom right corner. A share larger than the client is cut at 0: a
    // client width of 300 and a share of 320 give a left edge of 0, not -20.
    const Box compact{std::max<std::int64_t>(W - wpx, 0), std::max<std::int64_t>(H - hpx, 0), W, H};

    auto hints = stored_hints(app);
    if (!hints) return base::fail(hints.error());
    std::vector<shell::PhysicalRect> rects;
    if (!*hints) {
        if (compact.right > compact.left && compact.bottom > compact.top) rects.push_back(rect_of(compact));
        return rects;
    }
    const double f = window_scale_factor(window);
    for (const auto& hint : **hints) {
        const Box h = hint_box(hint, f);
        // Cuts the hint to the compact box. With the box starting at row 500, a hint from 450 to
        // 520 keeps rows 500 to 520, and one ending at 500 is dropped.
        const Box cut{std::max(h.left, compact.left), std::max(h.top, compact.top), std::min(h.right, compact.right),
                      std::min(h.bottom, compact.bottom)};
        if (cut.right > cut.left && cut.bottom > cut.top) rects.push_back(rect_of(cut));
    }
    return rects;
}

// Unlike the compact region, the hints are not cut to the compact box here. Without a stored list
// the empty optional leaves the window unshaped.
base::Result<std::optional<std::vector<shell::PhysicalRect>>> shown_pet_region(const shell::App& app,
                                                                              const shell::Window& window) {
    auto hints = stored_hints(app);
    if (!hints) return base::fail(hints.error());
    if (!*hints) return std::optional<std::vector<shell::PhysicalRect>>{};
    const double f = window_scale_factor(window);
    std::vector<shell::PhysicalRect> rects;
    for (const auto& hint : **hints) {
        const Box h = hint_box(hint, f);
        if (h.right > h.left && h.bottom > h.top) rects.push_back(rect_of(h));
    }
    return std::optional<std::vector<shell::PhysicalRect>>(std::move(rects));
}

// In full mode region_height is not read. A failing step returns at once and leaves the steps
// before it in force.
base::Status apply_pet_input_region(const shell::App& app, bool compact, double region_height) {
    auto window = app.get_window("pet");
    if (!window) return base::fail("pet window not found");
    // X11 draws no system border around an undecorated window, so there is none to suppress.
    if (compact) {
        // Worked out before anything is set, so a failure here leaves the window as it was.
        auto region = compact_pet_input_region(app, *window, region_height);
        if (!region) return base::fail(region.error());
        if (auto set = window->set_input_region(std::move(*region)); !set) {
            return base::fail("failed to apply the compact Windows Pet input region: " + set.error());
        }
        // The shown part follows the input region again.
        if (auto set = window->set_shown_region(std::nullopt); !set) {
            return base::fail("failed to shape the Windows Pet surface: " + set.error());
        }
    } else {
        if (auto set = window->set_input_region(std::nullopt); !set) {
            return base::fail("failed to restore the full Windows Pet input surface: " + set.error());
        }
        // The open menu takes input over the whole window, yet shows only itself and the
        // pet: a desktop without a compositor would otherwise draw the rest black.
        auto shown = shown_pet_region(app, *window);
        if (!shown) return base::fail(shown.error());
        if (auto set = window->set_shown_region(std::move(*shown)); !set) {
            return base::fail("failed to shape the Windows Pet surface: " + set.error());
        }
    }
    schedule_pet_composition_repair(app, "region");
    return base::ok();
}

// True means a wrong region was found, replaced and confirmed by a second reading. False means it
// already matched or the menu is open.
base::Result<bool> verify_pet_input_region(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // The open menu has the whole window for input on purpose; going on would put the compact
    // region over it.
    if (pet_window_flags(app).skill_menu_open.load()) return false;
    auto window = app.get_window("pet");
    if (!window) return base::fail("pet window not found");
    // Computed afresh from the current client size, scale and hints, so a region left from an
    // earlier size counts as a mismatch.
    auto expected = compact_pet_input_region(app, *window, kCompactRegionHeight);
    if (!expected) return base::fail(expected.error());
    const auto matches = [&](const shell::InputRegionReading& reading) {
        // A window without a region takes input everywhere: never what the closed menu wants.
        if (reading.kind == shell::InputRegionKind::None) return false;
        return same_input_area(reading.rects, *expected);
    };
    auto before = window->input_region();
    if (!before) return base::fail(before.error());
    if (matches(*before)) return false;
    if (before->kind == shell::InputRegionKind::None) {
        base::log_line("pet-window", "the pet input region was missing; applying it again");
    }
    // Passed without a move because matches still compares the second reading with this list.
    if (auto set = window->set_input_region(*expected); !set) {
        return base::fail("failed to repair the Windows Pet region: " + set.error());
    }
    schedule_pet_composition_repair(app, "region");
    auto after = window->input_region();
    // There is one attempt per call; a region that still differs is reported as an error.
    if (!after || !matches(*after)) return base::fail("Windows Pet input region still mismatches after one repair");
    return true;
}

// Takes each entry as [x, y, width, height] or as an object with those four keys. Only the shape
// is checked here; ranges and the number of entries are tested in set_pet_hint_input_regions.
base::Result<std::vector<PetHintInputRect>> read_hint_rects(const base::Json& value) {
    if (!value.is_array()) return base::fail(kInvalidHints);
    std::vector<PetHintInputRect> out;
    for (const auto& entry : value) {
        PetHintInputRect rect;
        if (entry.is_array()) {
            if (entry.size() != 4) return base::fail(kInvalidHints);
            double* fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
            for (std::size_t i = 0; i < 4; ++i) {
                auto number = number_of(entry[i]);
                if (!number) return base::fail(kInvalidHints);
                *fields[i] = *number;
            }
        } else if (entry.is_object()) {
            // Exactly four members together with all four names present leaves no room for an
            // unknown key.
            if (entry.size() != 4) return base::fail(kInvalidHints);
            for (const auto& [key, field] : std::initializer_list<std::pair<const char*, double*>>{
                     {"x", &rect.x}, {"y", &rect.y}, {"width", &rect.width}, {"height", &rect.height}}) {
                if (!entry.contains(key)) return base::fail(kInvalidHints);
                auto number = number_of(entry[key]);
                if (!number) return base::fail(kInvalidHints);
                *field = *number;
            }
        } else {
            return base::fail(kInvalidHints);
        }
        out.push_back(rect);
    }
    return out;
}

base::Status set_pet_hint_input_regions(const shell::App& app, const std::string& caller,
                                        std::optional<std::vector<PetHintInputRect>> regions) {
    if (caller != "pet") return base::fail(kHintsNeedPetWindow);
    // Checked before the lock is taken, so a refused list leaves the stored one in place. An empty
    // list and one of exactly 32 entries pass.
    if (regions && (regions->size() > 32 || !std::all_of(regions->begin(), regions->end(), valid_hint))) {
        return base::fail(kInvalidHints);
    }
    auto pet = pet_window_state(app);
    auto state = app.try_state<core::AppState>();
    if (!pet || !state) return base::fail("the application state is not ready");
    {
        // The inner scope frees the lock before the region is applied, because stored_hints takes
        // it again there.
        auto hints = pet->hint_rects.lock();
        if (!hints) return base::fail(poisoned());
        **hints = std::move(regions);
    }
    // The new hints take effect at once in the mode in force: as input areas when the menu is
    // closed, as the shown part when it is open.
    const bool menu_open = pet_window_flags(app).skill_menu_open.load();
    return apply_pet_input_region(app, !menu_open, menu_open ? 0 : kCompactRegionHeight);
}

}  // namespace pet_window
