#pragma once
// The pages' text is in the desktop's interface font. They name it `sans-serif`, and
// each view's settings make that family the one GTK draws its own interface with.
//
// The engine's own name for it, `system-ui`, reads GNOME's font setting whatever the
// desktop, and where that font is not installed (most desktops but GNOME) the engine
// looks for it in vain once for every size and weight a page uses before it falls back:
// about a dozen lookups, 10 to 15 ms, in the main window's first frame. (Measured with
// WebKitGTK 2.50.6 and GTK 3.24.38 on Debian 12; `system-ui` can take over once the
// engine reads it from GTK's own font setting on every desktop.)
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace shell::gtk {

// The family of a font description in GTK's form, "[FAMILIES] [STYLE] [SIZE]"
// ("Cantarell 11" is "Cantarell", "Noto Sans Bold 10" is "Noto Sans"); empty when it
// names none.
std::string font_family_of(std::string_view description);

// `settings` take the desktop's interface font as their sans-serif family now and again
// whenever the desktop's font changes, for as long as they live.
void follow_desktop_font(WebKitSettings* settings);

// How much larger than at 96 dpi the screen's font resolution draws text (GDK_DPI_SCALE,
// Xft.dpi or gtk-xft-dpi); the web engine zooms every page by it, whatever the page's
// own zoom level says. 1 where the screen names none.
double desktop_text_scale(GdkScreen* screen);

}  // namespace shell::gtk
