#pragma once
// Framing a companion's standing portrait (a PNG with a transparent
// background) for its certificate card: how much to enlarge the image and how
// far to shift it so the upper body fills the frame.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace media {

inline constexpr std::uint64_t kPortraitByteLimit = 8'388'608;
inline constexpr std::uint32_t kPortraitMaxSide = 2048;
inline constexpr std::uint64_t kPortraitMaxPixels = 4'000'000;

struct CompanionPortraitAnalysis {
    double scale = 1;
    double translate_x_percent = 0;
    double translate_y_percent = 0;

    bool operator==(const CompanionPortraitAnalysis&) const = default;
};

// {"scale", "translateXPercent", "translateYPercent"}.
base::Json to_json(const CompanionPortraitAnalysis& analysis);

// "Companion portrait exceeds 8388608 byte limit".
std::string portrait_size_message();

// The measurement on an RGBA raster (4 bytes a pixel, rows from the top):
// none when the opaque content is missing, a single line, or fills nearly the
// whole image.
std::optional<CompanionPortraitAnalysis> measure_portrait(std::uint32_t width, std::uint32_t height,
                                                          std::string_view rgba);

// Checks the size, the PNG signature and IHDR header and the dimensions before
// decoding anything, then decodes and measures.
base::Result<std::optional<CompanionPortraitAnalysis>> analyze_portrait_png(std::string bytes);

// Reads a shipped portrait, never more than one byte over the limit.
base::Result<std::string> read_portrait_file(const std::filesystem::path& path);

}  // namespace media
