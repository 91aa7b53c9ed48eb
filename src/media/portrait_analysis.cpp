/*
 * Works out how to zoom and shift a companion portrait so that its upper part sits in the middle
 * of the frame. analyze_portrait_png checks the PNG header and limits, decodes the pixels and
 * passes them to measure_portrait, which finds the opaque area and derives a scale and two
 * offsets. read_portrait_file loads bytes under the same size limit. An error means the image was
 * refused, while an empty result means it was readable but gets no special framing.
 */
#include "media/portrait_analysis.hpp"

#include "platform/png_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

namespace media {
namespace {

// Alpha runs from 0 to 255; 24 still counts as empty, which keeps faint edges and soft glows out
// of the measured box.
constexpr unsigned char kAlphaOpaque = 25;

// Each byte goes through unsigned char first, or values from 0x80 up could be sign-extended and
// spoil the higher bits. The caller must make sure that four bytes exist from `at`.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// floor(value * factor), never below 2 when that falls under 3.
std::uint64_t threshold(std::uint64_t value, double factor) {
    const double raw = std::floor(static_cast<double>(value) * factor);
    const std::uint64_t floored = raw <= 0 ? 0 : static_cast<std::uint64_t>(raw);
    // The result is at least 2, so a single stray pixel never marks a row or column. A side of
    // 1200 at 0.004 gives 4.8, so 4; a side of 500 gives 2.
    return floored < 3 ? 2 : floored;
}

// First and last index whose count reaches `limit`.
std::optional<std::pair<std::size_t, std::size_t>> span_reaching(const std::vector<std::uint64_t>& counts,
                                                                 std::uint64_t limit) {
    // Gaps between the two ends do not matter: counts 0, 3, 1, 5, 0 with limit 2 give 1 and 3.
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] >= limit) {
            if (!first) first = i;
            last = i;
        }
    }
    if (!first) return std::nullopt;
    return std::pair{*first, last};
}

std::string read_error(const std::filesystem::path& path, const std::string& what, const std::string& detail) {
    return "Failed to " + what + " companion portrait " + path.string() + ": " + detail;
}

}  // namespace

base::Json to_json(const CompanionPortraitAnalysis& analysis) {
    // JSON has no form for infinity or NaN, so such a value is written as null.
    auto number = [](double value) { return std::isfinite(value) ? base::Json(value) : base::Json(nullptr); };
    return base::Json{{"scale", number(analysis.scale)},
                      {"translateXPercent", number(analysis.translate_x_percent)},
                      {"translateYPercent", number(analysis.translate_y_percent)}};
}

std::string portrait_size_message() {
    return "Companion portrait exceeds " + std::to_string(kPortraitByteLimit) + " byte limit";
}

std::optional<CompanionPortraitAnalysis> measure_portrait(std::uint32_t width, std::uint32_t height,
                                                          std::string_view rgba) {
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    // The length check is what keeps every later pixel lookup inside the buffer.
    if (w == 0 || h == 0 || rgba.size() < w * h * 4) return std::nullopt;
    auto opaque = [&](std::uint64_t x, std::uint64_t y) {
        return static_cast<unsigned char>(rgba[(y * w + x) * 4 + 3]) >= kAlphaOpaque;
    };

    std::vector<std::uint64_t> columns(w, 0);
    std::vector<std::uint64_t> rows(h, 0);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            if (opaque(x, y)) {
                ++columns[x];
                ++rows[y];
            }
        }
    }
    // A column spans the image's height, a row its width.
    const auto horizontal = span_reaching(columns, threshold(h, 0.004));
    const auto vertical = span_reaching(rows, threshold(w, 0.004));
    if (!horizontal || !vertical) return std::nullopt;
    const auto [left, right] = *horizontal;
    const auto [top, bottom] = *vertical;
    if (left == right || top == bottom) return std::nullopt;

    const std::uint64_t cw = right - left + 1;
    const std::uint64_t ch = bottom - top + 1;
    // A box covering 92 percent or more of the image leaves too little margin to reframe: 960 by
    // 960 in 1000 by 1000 is 0.9216 and gives no result.
    if (static_cast<double>(cw * ch) / static_cast<double>(w * h) >= 0.92) return std::nullopt;

    // The upper band: its widest opaque span decides the horizontal anchor, so a
    // tail or a shadow at the bottom does not pull the frame sideways.
    const double band_end_raw = std::ceil(static_cast<double>(ch) * 0.42 + static_cast<double>(top));
    std::uint64_t band_end = band_end_raw <= 0 ? 0 : static_cast<std::uint64_t>(band_end_raw);
    // Keeps at least one row and stays inside the image; top is below h, so the bounds are in
    // order.
    band_end = std::clamp<std::uint64_t>(band_end, top + 1, h);
    std::vector<std::uint64_t> band(cw, 0);
    for (std::uint64_t y = top; y < band_end; ++y) {
        for (std::uint64_t x = left; x <= right; ++x) {
            if (opaque(x, y)) ++band[x - left];
        }
    }
    std::uint64_t head_left = left;
    std::uint64_t head_right = right;
    // If no column of the band reaches the limit, the whole box stays the horizontal anchor.
    if (const auto head = span_reaching(band, threshold(band_end - top, 0.03))) {
        head_left = left + head->first;
        head_right = left + head->second;
    }

    const double a = (static_cast<double>(cw) / static_cast<double>(w)) * 1.35;
    const double b = (static_cast<double>(ch) / static_cast<double>(h)) * 0.62;
    // The tighter direction decides. A box 0.3 wide and 0.6 high gives 0.405 and 0.372, so the
    // scale is 1 / 0.405, about 2.47. The limits below hold it between 1.55 and 2.8.
    const double fill = std::max(a, b);
    if (fill == 0 || !std::isfinite(fill)) return std::nullopt;
    double scale = 1 / fill;
    if (scale < 1.55) scale = 1.55;
    if (scale > 2.8) scale = 2.8;

    // The added 1 counts the right pixel's full width: columns 100 to 199 have their centre at
    // 150.
    const double center_x = static_cast<double>(head_left + head_right + 1) * 0.5;
    const double anchor_y = static_cast<double>(ch) * 0.27 + static_cast<double>(top);
    // Each offset solves scale * point + offset = 0.5 in fractions of the image, then becomes a
    // percentage. With scale 2 and a centre at 0.4 of the width it is (0.5 - 0.8) * 100 = -30.
    return CompanionPortraitAnalysis{
        scale,
        (0.5 - scale * (center_x / static_cast<double>(w))) * 100,
        (0.5 - scale * (anchor_y / static_cast<double>(h))) * 100,
    };
}

base::Result<std::optional<CompanionPortraitAnalysis>> analyze_portrait_png(std::string bytes) {
    if (bytes.size() > kPortraitByteLimit) return base::fail(portrait_size_message());
    // The length is given explicitly because the literal contains zero bytes, where a plain
    // conversion would stop. It covers the PNG signature and the start of the IHDR chunk, so width
    // and height follow at 16 and 20.
    static constexpr std::string_view kHead{"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16};
    if (bytes.size() < 24 || std::string_view(bytes).substr(0, 16) != kHead) {
        return base::fail("Companion portrait must be a valid PNG");
    }
    const std::uint32_t width = big_endian_u32(bytes, 16);
    const std::uint32_t height = big_endian_u32(bytes, 20);
    // Checked from the header before decoding, so an oversized image is refused without its pixels
    // being unpacked.
    if (width < 1 || height < 1 || width > kPortraitMaxSide || height > kPortraitMaxSide ||
        std::uint64_t{width} * height > kPortraitMaxPixels) {
        return base::fail("Companion portrait dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                          " exceed limits");
    }
    auto decoded = platform::decode_png_rgba(bytes);
    // Swapping with an empty string releases the compressed data, so it does not take up memory
    // while the pixels are measured.
    std::string().swap(bytes);
    if (!decoded) return base::fail("Failed to decode companion portrait: " + decoded.error());
    if (decoded->width != width || decoded->height != height) {
        return base::fail("Companion portrait dimensions changed during decode");
    }
    return measure_portrait(width, height, decoded->pixels);
}

base::Result<std::string> read_portrait_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return base::fail(read_error(path, "inspect", error.message()));
    if (size > kPortraitByteLimit) return base::fail(portrait_size_message());
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return base::fail(read_error(path, "open", std::error_code(errno, std::generic_category()).message()));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    // One byte over the limit tells a file that grew since it was measured.
    while (bytes.size() <= kPortraitByteLimit) {
        // The request shrinks near the end, so at most one byte beyond the limit is ever held.
        const std::size_t want = std::min<std::size_t>(sizeof buffer, kPortraitByteLimit + 1 - bytes.size());
        file.read(buffer, static_cast<std::streamsize>(want));
        // Appended before the state is tested, because the last read is usually short and sets
        // end-of-file while still delivering bytes.
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (file.bad()) return base::fail(read_error(path, "read", "I/O error"));
        if (file.eof()) break;
    }
    if (bytes.size() > kPortraitByteLimit) return base::fail(portrait_size_message());
    return bytes;
}

}  // namespace media
