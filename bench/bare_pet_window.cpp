// The reference for the pet's CPU cost: one transparent, undecorated GTK window of
// the pet's size holding a transparent web view that breathes the stand-in figure
// as the pet page does (or, with --still, shows it without breathing; with --hidden,
// holds it still in a window that is never shown, as the program's pages wait in
// hidden windows when there is no pet; with --clip FILE,
// plays that video on the stage instead, muted, loaded anew at each end, or when it
// stands on its last frame without an end, as the pet page does). Its engine is tuned as
// the program's is (src/shell/gtk/engine_tuning.hpp): the same memory walk, cache model and one software
// drawing thread. It runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/gtk/engine_tuning.hpp"

namespace {

// The page's stand-in figure and its breath: five still steps 320 ms apart, then 3.8 s at
// rest, in a layer of its own, as the pet page draws it (web/src/pet/figureBreath.ts).
constexpr const char* kAnimated =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{margin:0;background:transparent}"
    ".stage{position:fixed;left:116px;top:340px;width:292px;height:292px}"
    ".pet{position:absolute;left:18%;right:18%;top:30%;bottom:6%;border-radius:50% 50% 44% 44%;"
    "background:radial-gradient(circle at 35% 30%,#ffd9a8,#f29a4a 60%,#c8682a);"
    "box-shadow:0 6px 14px rgba(0,0,0,.25);transform-origin:50% 100%;will-change:transform}"
    ".pet[data-breath='1']{transform:scale(1.008,.992)}.pet[data-breath='2']{transform:scale(1.016,.984)}"
    ".pet[data-breath='3']{transform:scale(1.024,.976)}.pet[data-breath='4']{transform:scale(1.032,.968)}"
    ".pet[data-breath='5']{transform:scale(1.04,.96)}"
    "</style></head><body><div class=\"stage\"><div class=\"pet\" data-breath=\"0\"></div></div>"
    "<script>const levels=[2,4,5,3,0];let step=0;const pet=document.querySelector('.pet');"
    "function tick(){pet.setAttribute('data-breath',String(levels[step]));step=(step+1)%levels.length;"
    "setTimeout(tick,step===0?3800:320);}setTimeout(tick,3800);</script>"
    "</body></html>";

// The clip on the pet's stage, styled as the pet page styles its video.
std::string clip_page(const std::string& file) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "html,body{margin:0;background:transparent}"
           ".stage{position:fixed;left:116px;top:340px;width:292px;height:292px}"
           "video{position:absolute;inset:0;width:100%;height:100%;object-fit:contain;background:transparent;"
           "pointer-events:none}"
           "</style></head><body><div class=\"stage\"><video autoplay muted playsinline src=\"file://" +
           file +
           "\"></video></div><script>const v=document.querySelector('video');v.muted=true;let w=0;"
           "function again(){clearTimeout(w);v.src=v.getAttribute('src');v.play();}"
           "function arm(){clearTimeout(w);const left=v.duration-v.currentTime;if(!isFinite(left))return;"
           "w=setTimeout(()=>{if(v.paused)return;if(v.currentTime>=v.duration-0.05)again();else arm();},"
           "Math.max(0,left)*1000+1000);}"
           "v.addEventListener('ended',again);v.addEventListener('playing',arm);"
           "v.addEventListener('pause',()=>clearTimeout(w));v.play();</script>"
           "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    const bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;
    const bool still = hidden || (argc > 1 && std::strcmp(argv[1], "--still") == 0);
    const char* clip = argc > 2 && std::strcmp(argv[1], "--clip") == 0 ? argv[2] : nullptr;
    shell::gtk::engine::tune_drawing_threads();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_bare_pet_window: cannot open the display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 408, 632);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell::gtk::engine::new_tuned_web_context(), nullptr));
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    std::string page = clip != nullptr ? clip_page(clip) : kAnimated;
    if (still) page.replace(page.find("<script>"), page.find("</script>") + std::strlen("</script>") - page.find("<script>"), "");
    webkit_web_view_load_html(view, page.c_str(), clip != nullptr ? "file:///" : nullptr);
    if (hidden) {
        gtk_widget_realize(window);
        gtk_widget_show(GTK_WIDGET(view));
    } else {
        gtk_widget_show_all(window);
    }
    gtk_main();
    return 0;
}
