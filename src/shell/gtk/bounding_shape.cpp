/*
 * Converts a page's outline to GDK's window units and sets it as the window's shape, or clears the
 * shape when it isn't needed.
 */
#include "shell/gtk/bounding_shape.hpp"

#include <algorithm>
#include <cstdint>

namespace shell::gtk {

cairo_region_t* window_units_region(const std::vector<PhysicalRect>& rects, int scale) {
    cairo_region_t* region = cairo_region_create();
    for (const auto& rect : rects) {
        const int left = rect.position.x / scale;
        const int top = rect.position.y / scale;
        // Adding scale - 1 rounds the far edge up: at scale 2, x 3 with width 4 gives units 1 to
        // 4, covering pixels 2 to 8.
        const int right =
            static_cast<int>((static_cast<std::int64_t>(rect.position.x) + rect.size.width + scale - 1) / scale);
        const int bottom =
            static_cast<int>((static_cast<std::int64_t>(rect.position.y) + rect.size.height + scale - 1) / scale);
        const cairo_rectangle_int_t area{left, top, std::max(0, right - left), std::max(0, bottom - top)};
        cairo_region_union_rectangle(region, &area);
    }
    return region;
}

void apply_bounding_shape(GdkWindow* window, const std::optional<std::vector<PhysicalRect>>& outline, int scale) {
    GdkScreen* screen = gdk_window_get_screen(window);
    // A compositor blends the alpha itself, and an unshaped window is what it expects.
    if (!outline || (screen != nullptr && gdk_screen_is_composited(screen))) {
        // A null region removes an earlier shape.
        gdk_window_shape_combine_region(window, nullptr, 0, 0);
        return;
    }
    // An empty outline differs from none: its empty region hides the whole window.
    cairo_region_t* shape = window_units_region(*outline, scale);
    gdk_window_shape_combine_region(window, shape, 0, 0);
    cairo_region_destroy(shape);
}

}  // namespace shell::gtk
