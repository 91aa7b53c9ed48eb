/*
 * Turns a pet scale into the window's logical size and the place of the square stage inside it,
 * never narrower than 292.
 */
#include "pet_window/window_layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/pet_scale.hpp"

namespace pet_window {

double effective_pet_scale(double raw) {
    // Clamping alone would let NaN through, because its comparisons are false. Infinity also
    // becomes 1.0, not the maximum.
    if (!std::isfinite(raw)) return 1.0;
    return std::min(std::max(raw, core::kMinPetScale), core::kMaxPetScale);
}

PetWindowLayout layout_for_scale(double raw_scale) {
    const double s = effective_pet_scale(raw_scale);
    const double stage = 292.0 * s;
    // The padding is half of what a stage smaller than 292 lacks. A NaN scale counts as 1.0: stage
    // 292, pad 0, width 408, top 340, height 632, stage left 116.
    const double pad = std::max(292.0 - stage, 0.0) * 0.5;
    const double width = std::max(408.0 * s + pad, 292.0);
    const double top = std::max(340.0 * s, 88.0);
    PetWindowLayout layout;
    layout.width = width;
    layout.height = top + stage;
    layout.stage_left = width - pad - stage;
    layout.stage_top = top;
    layout.stage_width = stage;
    layout.stage_height = stage;
    return layout;
}

}  // namespace pet_window
