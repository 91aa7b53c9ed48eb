#pragma once
// The range of the pet's scale, the one place it is written: the settings clamp to it,
// the pet window sizes by it, and the pages read it from a module the web build makes
// from these two lines (keep their form: `inline constexpr double kName = number;`).

namespace core {

inline constexpr double kMinPetScale = 0.25;
inline constexpr double kMaxPetScale = 1.8;

}  // namespace core
