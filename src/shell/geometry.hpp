#pragma once
// Desktop geometry in physical pixels, as the shell hands it to the program.
#include <cstdint>
#include <string>

namespace shell {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalRect bounds;
    PhysicalRect work_area;
    double scale_factor = 1.0;
    // How much larger than at 96 dpi the desktop draws its text ("large text"): the web
    // views draw their whole pages that much larger, on top of the scale factor.
    double text_scale = 1.0;
    bool operator==(const Monitor&) const = default;
};

}  // namespace shell
