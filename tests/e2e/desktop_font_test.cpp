// The pages' sans-serif is the desktop's interface font: in a real web view on a
// virtual X display, text in sans-serif measures as text in the font GTK is set to,
// and follows the setting when it changes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "shell/gtk/desktop_font.hpp"
#include "x_session.hpp"

namespace {

// Each row pairs a GTK font description with the family expected from it: style words and the size
// are dropped, so "Noto Sans Bold 10" gives "Noto Sans", a comma list gives its first entry, and a
// description with no family gives an empty string.
TEST(DesktopFontFamily, IsTheFirstFamilyOfGtksFontDescription) {
    const struct {
        const char* description;
        const char* family;
    } cases[] = {
        {"Cantarell 11", "Cantarell"},
        {"Noto Sans Bold 10", "Noto Sans"},
        {"Sans 10", "Sans"},
        {"Adwaita Sans Italic 11", "Adwaita Sans"},
        {"Noto Sans, Sans 10", "Noto Sans"},
        {"12", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(shell::gtk::font_family_of(each.description), each.family) << '"' << each.description << '"';
    }
}

// The three spans hold the same text, so their widths can differ only through the font. Wide and
// narrow letters together help tell a monospaced face from a proportional one.
const char* const kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<span id="ui" style="font-family: sans-serif">Wide and thin: WWWW iiii</span><br>
<span id="mono" style="font-family: 'DejaVu Sans Mono'">Wide and thin: WWWW iiii</span><br>
<span id="serif" style="font-family: 'DejaVu Serif'">Wide and thin: WWWW iiii</span>
</body></html>)HTML";

gboolean give_up(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Runs `loop` until something quits it, or 30 s at most.
void run(GMainLoop* loop) {
    const guint watchdog = g_timeout_add_seconds(30, give_up, loop);
    g_main_loop_run(loop);
    g_source_remove(watchdog);
}

// Carries one result from the callback back to width_of; width stays -1 when the script yields no
// value, which the test's check for a positive width catches.
struct Measure {
    GMainLoop* loop = nullptr;
    double width = -1;
};

// Quits the loop on failure too, so a script error ends the wait at once instead of running into
// the watchdog.
void on_measured(GObject* view, GAsyncResult* result, gpointer data) {
    auto* measure = static_cast<Measure*>(data);
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        measure->width = jsc_value_to_double(value);
        g_object_unref(value);
    }
    g_main_loop_quit(measure->loop);
}

// Makes the asynchronous evaluation look like a plain call: run() spins the loop until on_measured
// has filled the local Measure. The id is pasted into the script unescaped, so it must not contain
// a quote.
double width_of(WebKitWebView* view, GMainLoop* loop, const std::string& id) {
    Measure measure{loop};
    const std::string script = "document.getElementById('" + id + "').getBoundingClientRect().width";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_measured, &measure);
    run(loop);
    return measure.width;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
    if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

TEST(DesktopFont, SansSerifIsTheDesktopsInterfaceFontAndFollowsIt) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    ::setenv("DISPLAY", session.display().c_str(), 1);
    // GTK opens its display here, so DISPLAY has to be set first.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkSettings* desktop = gtk_settings_get_default();
    g_object_set(desktop, "gtk-font-name", "DejaVu Sans Mono 10", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    shell::gtk::follow_desktop_font(settings);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Connected before the load starts, so the finished event cannot be missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), loop);
    webkit_web_view_load_html(view, kPage, nullptr);
    run(loop);

    const double mono = width_of(view, loop, "mono");
    const double serif = width_of(view, loop, "serif");
    ASSERT_GT(mono, 0);
    // Equal widths mean the two families did not resolve to distinct fonts, and the comparisons
    // below would prove nothing.
    if (mono == serif) GTEST_SKIP() << "the DejaVu fonts are not installed";
    EXPECT_EQ(width_of(view, loop, "ui"), mono);

    g_object_set(desktop, "gtk-font-name", "DejaVu Serif 10", nullptr);
    // The page is not reloaded, so the new width must come from the changed setting reaching the
    // live view.
    EXPECT_EQ(width_of(view, loop, "ui"), serif) << "the page kept the font of before the change";

    gtk_widget_destroy(window);
    g_main_loop_unref(loop);
}

}  // namespace
