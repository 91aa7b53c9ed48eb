#pragma once
// Where the pet window takes pointer input: a compact rectangle in the window's
// bottom-right corner over the stage and a band above it, clipped to the hit
// rectangles the pet page reports; the whole surface while the skill menu is
// open. Everywhere else clicks fall through to the desktop.
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/shared_state.hpp"
#include "shell/geometry.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The stage (292 logical at scale 1) plus a band of 88 above it.
inline constexpr double kCompactRegionHeight = 380;

inline constexpr const char* kHintsNeedPetWindow = "hint input regions require the pet window";
inline constexpr const char* kInvalidHints = "invalid hint input regions";

// What the pet window shows while it takes input everywhere: the page's hints (the
// pet and what it has open) as they are; nothing when the page has told none.
base::Result<std::optional<std::vector<shell::PhysicalRect>>> shown_pet_region(const shell::App& app,
                                                                              const shell::Window& window);

// The compact region of the pet window as it is sized now, clipped to the hints:
// the very rectangles the window is given, so checking compares like with like.
base::Result<std::vector<shell::PhysicalRect>> compact_pet_input_region(const shell::App& app,
                                                                        const shell::Window& window,
                                                                        double region_height);
// The compact region (compact) or the whole surface on the "pet" window.
base::Status apply_pet_input_region(const shell::App& app, bool compact, double region_height);
// Whether two lists of rectangles cover the same pixels. A desktop hands a region back
// in its own form (X11 cuts it into bands and joins neighbours), so the rectangles read
// back need not be the ones given.
bool same_input_area(const std::vector<shell::PhysicalRect>& a, const std::vector<shell::PhysicalRect>& b);
// With the menu closed, checks the window's region against the expected one and
// repairs it once; true when it had to repair. A missing region is repaired too.
base::Result<bool> verify_pet_input_region(const shell::App& app);

// Reads the page's list: objects {x, y, width, height} or arrays of four numbers.
base::Result<std::vector<PetHintInputRect>> read_hint_rects(const base::Json& value);
// The command: stores the hints (null clears them) and applies the region again.
base::Status set_pet_hint_input_regions(const shell::App& app, const std::string& caller,
                                        std::optional<std::vector<PetHintInputRect>> regions);

}  // namespace pet_window
