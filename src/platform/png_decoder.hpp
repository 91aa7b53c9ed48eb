#pragma once
// Decoding PNG images (libpng) into 8-bit RGBA rasters. Every colour type and
// bit depth is converted; an image without transparency reads as opaque.
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Rows from the top, 4 bytes per pixel: red, green, blue, alpha.
    std::string pixels;
};

// The error is libpng's description of what it could not read.
base::Result<RgbaImage> decode_png_rgba(std::string_view bytes);

// The image as an 8-bit RGBA PNG file, for fixtures and tools.
base::Result<std::string> encode_png_rgba(const RgbaImage& image);

}  // namespace platform
