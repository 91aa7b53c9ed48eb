/*
 * Assembles the configuration compiled into the program: identity, main window, icon, updater
 * settings, service endpoints and permission checks. The icon is computed rather than loaded:
 * `default_window_icon` samples points, `face_colour` tests each against ellipses and triangles,
 * and the hits are averaged into pixels. `build_generated_context` gathers these parts with the
 * build's `PEMBLY_` settings into one `AppContext`.
 */
#include "context/context.hpp"

#include "context/permissions.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace context {

shell::WindowDescription main_window_description() {
    shell::WindowDescription main;
    main.label = "main";
    main.url = "index.html";
    main.title = kProductName;
    main.size = {1100, 720};
    main.min_size = shell::LogicalSize{860, 680};
    main.visible = false;
    return main;
}

namespace {

struct Rgb {
    double r, g, b;
};

// Scales the offset from the centre by each radius, which turns the ellipse into a unit circle;
// the edge counts as inside. Both radii must be non-zero.
bool in_ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// `t` holds three corners as x, y pairs, and `side` takes the index of a corner's x. The sign of
// each cross product tells on which side of an edge the point lies. Accepting all-positive or
// all-negative lets the corners run in either direction, which the mirrored right ears need.
bool in_triangle(double x, double y, const double (&t)[6]) {
    auto side = [&](int a, int b) { return (t[b] - t[a]) * (y - t[a + 1]) - (t[b + 1] - t[a + 1]) * (x - t[a]); };
    const double d1 = side(0, 2), d2 = side(2, 4), d3 = side(4, 0);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// The pet face of the installed icon (data/icons/com.pemblynook.zorvy.svg), simplified, in
// that file's 256-unit frame: the colour at a point, topmost shape first; nothing outside.
std::optional<Rgb> face_colour(double x, double y) {
    constexpr Rgb kOutline{122, 63, 23}, kFur{244, 169, 87}, kEar{224, 131, 47}, kInnerEar{247, 179, 160},
        kMuzzle{255, 241, 220}, kEye{60, 40, 30}, kGlint{255, 255, 255}, kNose{107, 58, 36};
    static constexpr double kLeftEar[6] = {40, 122, 54, 16, 130, 66};
    // The right-hand shapes mirror the left ones about x = 128: 256 - 40 = 216, 256 - 54 = 202,
    // 256 - 130 = 126.
    static constexpr double kRightEar[6] = {216, 122, 202, 16, 126, 66};
    static constexpr double kLeftInner[6] = {62, 92, 66, 46, 98, 70};
    static constexpr double kRightInner[6] = {194, 92, 190, 46, 158, 70};
    // The first hit wins, so the order of these tests is the stacking order. Moving fur above the
    // eyes, nose or muzzle would hide them.
    if (in_ellipse(x, y, 93, 129, 5, 5) || in_ellipse(x, y, 173, 129, 5, 5)) return kGlint;
    if (in_ellipse(x, y, 88, 136, 14, 17) || in_ellipse(x, y, 168, 136, 14, 17)) return kEye;
    if (in_ellipse(x, y, 128, 166, 12, 8)) return kNose;
    if (in_ellipse(x, y, 128, 180, 48, 36)) return kMuzzle;
    if (in_ellipse(x, y, 128, 144, 100, 92)) return kFur;
    // Reached only by points outside the fur, so this larger ellipse leaves a ring 6 units wide.
    // At (128, 238) the vertical offset is 94: beyond the fur's 92, within the outline's 98.
    if (in_ellipse(x, y, 128, 144, 106, 98)) return kOutline;
    if (in_triangle(x, y, kLeftInner) || in_triangle(x, y, kRightInner)) return kInnerEar;
    if (in_triangle(x, y, kLeftEar) || in_triangle(x, y, kRightEar)) return kEar;
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> default_window_icon() {
    // The installed icon's face, drawn once at start-up with 4 x 4 samples a pixel.
    constexpr int kSize = 32;
    constexpr int kSamples = 4;
    constexpr double kScale = 256.0 / kSize;
    std::vector<std::uint8_t> rgba(kSize * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            Rgb sum{0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at the centres of a 4 x 4 grid within the pixel. A pixel spans 8
                    // units, so the samples are 2 apart: the first falls at (0 + 0.125) * 8 = 1,
                    // the last at 31.875 * 8 = 255.
                    const double fx = (x + (sx + 0.5) / kSamples) * kScale;
                    const double fy = (y + (sy + 0.5) / kSamples) * kScale;
                    if (const auto colour = face_colour(fx, fy)) {
                        sum.r += colour->r;
                        sum.g += colour->g;
                        sum.b += colour->b;
                        ++covered;
                    }
                }
            }
            // Leaves the pixel fully transparent, as the buffer was zeroed, and avoids dividing by
            // zero below.
            if (covered == 0) continue;
            auto* pixel = &rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
            // Colour is averaged over the covered samples alone, so edge pixels keep their full
            // hue and only alpha carries the coverage: 8 of 16 samples give 127.5, rounded to 128.
            pixel[0] = static_cast<std::uint8_t>(std::lround(sum.r / covered));
            pixel[1] = static_cast<std::uint8_t>(std::lround(sum.g / covered));
            pixel[2] = static_cast<std::uint8_t>(std::lround(sum.b / covered));
            pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    }
    return rgba;
}

base::Result<AppContext> build_generated_context() {
    AppContext built;
    built.config.identifier = kIdentifier;
    built.config.product_name = kProductName;
    built.config.version = PEMBLY_VERSION;
    built.config.windows.push_back(main_window_description());
    built.config.default_icon_rgba = default_window_icon();
    built.package = PackageInfo{kProductName, PEMBLY_VERSION, "you", kProductName, "velmo-pane"};
    built.updater.endpoints = {PEMBLY_UPDATER_ENDPOINT};
    built.updater.pubkey = PEMBLY_UPDATER_PUBKEY;
    built.endpoints = built_in_service_endpoints();
    // Copies the values set on `built.updater` above, so it must come after them; the CA entry
    // below is then added to this same object.
    built.config.plugin_settings["updater"] = base::Json{{"endpoints", built.updater.endpoints}, {"pubkey", built.updater.pubkey}};
    if (const std::string_view ca_file = PEMBLY_UPDATER_CA_FILE; !ca_file.empty()) {
        built.config.plugin_settings["updater"]["extraCaFile"] = std::string(ca_file);
    }
    // The permissions are looked up when a check runs, not while the context is built.
    built.config.authorize_builtin = [](std::string_view key, std::string_view window) {
        return check_builtin_command(builtin_permissions(), key, window);
    };
    built.config.authorize_url = [](std::string_view url, std::string_view window) {
        return check_open_url_scope(builtin_permissions(), url, window);
    };
    return built;
}

}  // namespace context
