/*
 * Draws a paw with cairo at the size asked for and returns it as a GdkPixbuf or as ARGB bytes.
 * Both public functions get their picture from draw_surface, copy the pixels out and destroy the
 * surface. Cairo's colours are premultiplied: GDK converts them for the pixbuf, draw_tray_argb
 * does so itself.
 */
#include "shell/gtk/tray_icon_image.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cstring>
#include <numbers>

namespace shell::gtk {
namespace {

// The paw is designed on a 64-unit square and scaled to the size asked for.
constexpr double kDesignSize = 64.0;

void ellipse(cairo_t* cr, double x, double y, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, rx, ry);
    // Without a new sub-path, the arc would be joined by a line to the end of the previous
    // ellipse.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    // The path keeps its stretched shape, while the later stroke gets an even pen width, not one
    // scaled by rx and ry.
    cairo_restore(cr);
}

// A paw print: one pad and four toes in a warm orange, outlined in brown so it
// stands out on light and dark panels alike.
void draw_paw(cairo_t* cr, int size) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, size / kDesignSize, size / kDesignSize);
    // With half the outline's width added, the shapes span 5.25 to 58.75 across and 4.25 to 57.25
    // down, inside the 64 units.
    ellipse(cr, 32, 43, 16, 13);
    ellipse(cr, 13, 26, 6.5, 8);
    ellipse(cr, 25, 14, 6.5, 8.5);
    ellipse(cr, 39, 14, 6.5, 8.5);
    ellipse(cr, 51, 26, 6.5, 8);
    cairo_set_source_rgb(cr, 0.95, 0.56, 0.20);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.42, 0.20, 0.07);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
}

// Cairo surfaces are premultiplied native-endian words; the caller destroys it.
base::Result<cairo_surface_t*> draw_surface(int size) {
    if (size <= 0) return base::fail("cannot draw the tray icon at size " + std::to_string(size));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    // On failure cairo returns a surface in an error state, not null, and it is still destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return base::fail("cannot draw the tray icon");
    }
    cairo_t* cr = cairo_create(surface);
    draw_paw(cr, size);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// Adding alpha / 2 rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
// premultiplied channel is at most alpha, so the result stays within 255.
std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
    return alpha == 0 ? 0 : static_cast<std::uint8_t>((channel * 255 + alpha / 2) / alpha);
}

}  // namespace

base::Result<GdkPixbuf*> draw_tray_pixbuf(int size) {
    auto surface = draw_surface(size);
    if (!surface) return base::fail(std::move(surface.error()));
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(*surface, 0, 0, size, size);
    cairo_surface_destroy(*surface);
    if (pixbuf == nullptr) return base::fail("cannot draw the tray icon");
    return pixbuf;
}

base::Result<ArgbIcon> draw_tray_argb(int size) {
    auto surface = draw_surface(size);
    if (!surface) return base::fail(std::move(surface.error()));
    const unsigned char* data = cairo_image_surface_get_data(*surface);
    const int stride = cairo_image_surface_get_stride(*surface);
    ArgbIcon icon;
    icon.size = size;
    icon.pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint32_t word = 0;
            // Rows lie stride bytes apart, which may be more than size * 4. Shifting the word
            // gives the same byte order on any machine: 0x80402010 becomes 128, 128, 64, 32.
            std::memcpy(&word, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, sizeof word);
            const std::uint32_t alpha = word >> 24;
            icon.pixels.push_back(static_cast<std::uint8_t>(alpha));
            icon.pixels.push_back(unpremultiply((word >> 16) & 0xFF, alpha));
            icon.pixels.push_back(unpremultiply((word >> 8) & 0xFF, alpha));
            icon.pixels.push_back(unpremultiply(word & 0xFF, alpha));
        }
    }
    cairo_surface_destroy(*surface);
    return icon;
}

}  // namespace shell::gtk
