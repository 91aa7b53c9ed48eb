#include "shell/gtk/desktop_font.hpp"

#include <gtk/gtk.h>
#include <pango/pango.h>

#include <cmath>

#include "base/text.hpp"
#include "shell/gtk/gobject_cast.hpp"

namespace shell::gtk {

double desktop_text_scale(GdkScreen* screen) {
    const double dpi = screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0;
    return dpi > 0 && std::isfinite(dpi) ? dpi / 96.0 : 1.0;
}

namespace {

std::string desktop_font_family() {
    GtkSettings* desktop = gtk_settings_get_default();
    if (desktop == nullptr) return {};
    gchar* description = nullptr;
    g_object_get(desktop, "gtk-font-name", &description, nullptr);
    std::string family = description != nullptr ? font_family_of(description) : std::string();
    g_free(description);
    return family;
}

// Without a family of the desktop's, the engine's default sans-serif stays.
void apply_desktop_font(WebKitSettings* settings) {
    const std::string family = desktop_font_family();
    if (!family.empty()) webkit_settings_set_sans_serif_font_family(settings, family.c_str());
}

void on_desktop_font_changed(GtkSettings*, GParamSpec*, gpointer settings) {
    apply_desktop_font(as<WebKitSettings>(settings));
}

}  // namespace

std::string font_family_of(std::string_view description) {
    const std::string text(description);
    PangoFontDescription* parsed = pango_font_description_from_string(text.c_str());
    const char* families = parsed != nullptr ? pango_font_description_get_family(parsed) : nullptr;
    std::string family = families != nullptr ? families : "";
    if (parsed != nullptr) pango_font_description_free(parsed);
    // A list of families ("Noto Sans,Sans") is GTK's own fallback order; the engine takes
    // one name, so the first of them.
    return std::string(base::trim_unicode_space(std::string_view(family).substr(0, family.find(','))));
}

void follow_desktop_font(WebKitSettings* settings) {
    apply_desktop_font(settings);
    if (GtkSettings* desktop = gtk_settings_get_default()) {
        // Tied to the settings' life: the connection goes when they do.
        g_signal_connect_object(desktop, "notify::gtk-font-name", callback(&on_desktop_font_changed), settings,
                                static_cast<GConnectFlags>(0));
    }
}

}  // namespace shell::gtk
