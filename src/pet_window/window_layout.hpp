#pragma once
// The pet window's logical layout: a square stage at the bottom of a larger
// transparent window, sized by the pet scale. A plain rule of the scale that
// every placement of the pet window shares.
namespace pet_window {

struct PetWindowLayout {
    double height = 0;
    double stage_height = 0;
    double stage_left = 0;
    double stage_top = 0;
    double stage_width = 0;
    double width = 0;
};

// 1.0 for a scale that is not finite, otherwise clamped to the pet scale range
// (core/pet_scale.hpp).
double effective_pet_scale(double raw);

PetWindowLayout layout_for_scale(double raw_scale);

}  // namespace pet_window
