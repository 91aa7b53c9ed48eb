#pragma once
// The tray's picture, drawn at any size so every panel gets a sharp icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "base/result.hpp"

namespace shell::gtk {

// A square icon as StatusNotifierItem hosts take it: ARGB32 pixels, each in
// network byte order (alpha first), rows top to bottom.
struct ArgbIcon {
    int size = 0;
    std::vector<std::uint8_t> pixels;
};

// A new pixbuf the caller unrefs.
base::Result<GdkPixbuf*> draw_tray_pixbuf(int size);
base::Result<ArgbIcon> draw_tray_argb(int size);

}  // namespace shell::gtk
