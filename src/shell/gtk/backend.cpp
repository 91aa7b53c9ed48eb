/*
 * Runs the GTK main loop for the shell and answers its questions about monitors, cursor and
 * settings. create_backend comes first: it opens the display, notes the main thread and fills the
 * Desktop that the backend and its windows share. Work then reaches GTK by two roads: post_to_main
 * queues a task and returns at once, while run_on_main is used where the caller needs an answer.
 * GDK's logical coordinates are multiplied by the whole-number scale before they leave as physical
 * pixels. When the loop ends, posting is refused.
 */
#include "shell/gtk/backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

#include "base/log.hpp"
#include "base/start_trace.hpp"
#include "shell/gtk/active_window.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/desktop_font.hpp"
#include "shell/gtk/e2e_network.hpp"
#include "shell/gtk/engine_tuning.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/memory_collection.hpp"
#include "shell/gtk/memory_pressure.hpp"
#include "shell/gtk/tray.hpp"

namespace shell::gtk {
namespace {

// Set when gtk_main returns and not cleared again; from then on post_to_main refuses tasks that no
// loop would run. Atomic because other threads may post.
std::atomic<bool> g_loop_ended{false};
// Until create_backend sets it, this id matches no running thread and on_gtk_main_thread answers
// false. It is not atomic, so it has to be written before other threads start to compare with it.
std::thread::id g_main_thread;

// At scale 2 a logical 1920x1080 area at (1920, 0) becomes 3840x2160 at (3840, 0). Negative sizes
// are cut to 0 before the cast, which would otherwise wrap them to huge unsigned values; positions
// may stay negative.
PhysicalRect scaled(const GdkRectangle& logical, int scale) {
    return PhysicalRect{{logical.x * scale, logical.y * scale},
                        {static_cast<std::uint32_t>(std::max(0, logical.width * scale)),
                         static_cast<std::uint32_t>(std::max(0, logical.height * scale))}};
}

// GDK 3 gives only whole scale factors, so scale_factor is never fractional here; larger text is
// reported apart from it, in text_scale.
Monitor describe(GdkMonitor* monitor) {
    Monitor out;
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may know no model, and a std::string must not be built from null.
    out.name = model != nullptr ? model : "";
    out.bounds = scaled(geometry, scale);
    out.work_area = scaled(work, scale);
    out.scale_factor = scale;
    out.text_scale = desktop_text_scale(gdk_display_get_default_screen(gdk_monitor_get_display(monitor)));
    return out;
}

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}

    void set_callbacks(BackendCallbacks callbacks) override { desktop_->set_callbacks(std::move(callbacks)); }
    void set_page_failure_text(std::function<std::string()> text) override {
        desktop_->page_failure_text = std::move(text);
    }

    int run(std::function<void()> on_ready) override {
        g_main_thread = std::this_thread::get_id();
        // Termination signals are the platform's exit request: they take the quit path.
        auto on_signal = +[](gpointer data) -> gboolean {
            auto callbacks = static_cast<Desktop*>(data)->callbacks();
            if (callbacks->on_exit_requested) callbacks->on_exit_requested(0);
            return G_SOURCE_CONTINUE;
        };
        // GLib calls on_signal from the main loop, not inside the signal handler itself, so the
        // callback may do ordinary work. The source stays installed after a signal, so a second
        // SIGTERM asks again.
        g_unix_signal_add(SIGTERM, on_signal, desktop_.get());
        g_unix_signal_add(SIGINT, on_signal, desktop_.get());
        // Queued rather than called, so on_ready first runs once the loop is turning.
        post_to_main(std::move(on_ready));
        gtk_main();
        g_loop_ended = true;
        return exit_code_;
    }

    bool post(std::function<void()> task) override { return post_to_main(std::move(task)); }
    // GLib runs this priority only when nothing more urgent is ready, so input events and GTK's
    // pending layout and redraw go first.
    bool post_after_pending_work(std::function<void()> task) override {
        return post_to_main(std::move(task), G_PRIORITY_DEFAULT_IDLE);
    }

    // The code is stored before the task is queued, so run finds it when the loop ends. If quit is
    // called twice before that, the later code wins.
    void quit(int code) override {
        exit_code_ = code;
        post_to_main([] {
            // gtk_main_quit is valid only inside a running loop, hence the check on the level.
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    bool on_main_thread() const override { return on_gtk_main_thread(); }

    base::Result<std::shared_ptr<NativeWindow>> create_window(const WindowDescription& description) override {
        return create_gtk_window(desktop_, description);
    }

    void set_default_icon(const std::vector<std::uint8_t>& rgba) override {
        // The side is worked out from the byte count, as no size is passed: 4096 bytes are 1024
        // pixels, so 32 by 32. A count that makes no full square, such as 2048 bytes (512 pixels,
        // side rounded to 23, needing 2116), leaves the icon as it was.
        const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(rgba.size() / 4))));
        if (side <= 0 || static_cast<std::size_t>(side * side * 4) != rgba.size()) return;
        run_on_main([&] {
            GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
            GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
            gtk_window_set_default_icon(icon);
            // GTK holds its own reference to the icon and the pixbuf one to the bytes, so both of
            // ours are dropped here.
            g_object_unref(icon);
            g_bytes_unref(bytes);
        });
    }

    std::vector<Monitor> monitors() override {
        return run_on_main([]() {
            std::vector<Monitor> out;
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* primary = gdk_display_get_primary_monitor(display);
            // The primary goes first because primary_monitor takes the front of this list. Without
            // a primary, the first monitor GDK lists stands in for it.
            if (primary != nullptr) out.push_back(describe(primary));
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                if (monitor != primary) out.push_back(describe(monitor));
            }
            return out;
        });
    }

    std::optional<Monitor> primary_monitor() override {
        auto all = monitors();
        if (all.empty()) return std::nullopt;
        return all.front();
    }

    std::optional<Monitor> active_window_monitor() override {
        return run_on_main([]() -> std::optional<Monitor> {
            const auto frame = x11_active_window_frame();
            if (!frame) return std::nullopt;
            GdkDisplay* display = gdk_display_get_default();
            // The monitor the window overlaps most, as the monitors' device-pixel bounds say.
            GdkMonitor* best = nullptr;
            std::int64_t best_area = 0;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                const auto bounds = describe(monitor).bounds;
                // Length shared by two stretches, in 64 bits so the sums cannot overflow: a window
                // from 1800 to 2600 and a monitor from 1920 to 3840 share 680. Stretches that miss
                // each other give 0, not a negative number, since two negatives would multiply
                // into a false area.
                const auto span = [](std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length) {
                    return std::max<std::int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
                };
                const std::int64_t area =
                    span(frame->position.x, frame->size.width, bounds.position.x, bounds.size.width) *
                    span(frame->position.y, frame->size.height, bounds.position.y, bounds.size.height);
                // Strictly greater, so on a tie the monitor listed first wins, and a window
                // touching none leaves best null for the fallback below.
                if (area > best_area) {
                    best = monitor;
                    best_area = area;
                }
            }
            if (best == nullptr) {
                // Off every monitor: the one nearest its centre, in GDK's own coordinates.
                GdkWindow* root = gdk_get_default_root_window();
                const int scale = std::max(1, root != nullptr ? gdk_window_get_scale_factor(root) : 1);
                // The centre is in device pixels and is divided by the scale for GDK: at scale 2,
                // x 4000 with width 800 gives 4400, then 2200.
                const std::int64_t cx = frame->position.x + static_cast<std::int64_t>(frame->size.width) / 2;
                const std::int64_t cy = frame->position.y + static_cast<std::int64_t>(frame->size.height) / 2;
                best = gdk_display_get_monitor_at_point(display, static_cast<int>(cx / scale),
                                                        static_cast<int>(cy / scale));
            }
            if (best == nullptr) return std::nullopt;
            return describe(best);
        });
    }

    // Answers 0 when the desktop has no settings or no positive time, so callers must take 0 as
    // unknown.
    std::uint32_t double_click_time_ms() override {
        return run_on_main([]() -> std::uint32_t {
            GtkSettings* settings = gtk_settings_get_default();
            if (settings == nullptr) return 0;
            gint ms = 0;
            g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
            return ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
        });
    }

    PhysicalPosition cursor_position() override {
        return run_on_main([]() {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0;
            int y = 0;
            // GDK answers in logical units, scaled below by the monitor under the point: (700,
            // 300) at scale 2 becomes (1400, 600). Without a pointer device the point stays (0,
            // 0).
            if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            const int scale = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
            return PhysicalPosition{x * scale, y * scale};
        });
    }

    base::Result<std::shared_ptr<NativeTray>> create_tray(const TrayDescription& description,
                                                          TrayHandlers handlers) override {
        return run_on_main([&]() { return create_gtk_tray(description, std::move(handlers)); });
    }

private:
    std::shared_ptr<Desktop> desktop_;
    // Atomic because quit may store it from another thread than the one in run.
    std::atomic<int> exit_code_{0};
};

}  // namespace

bool on_gtk_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// May be called from any thread. False means the task was dropped; true means only that it was
// queued, as the loop can still end before its turn.
bool post_to_main(std::function<void()> task, int priority) {
    if (g_loop_ended) return false;
    // The source owns this copy: its destroy notify deletes it after the single run, or unrun if
    // the source is removed first.
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

base::Result<std::shared_ptr<Backend>> create_backend(const AssetSource& assets, LocalFileScope local_files,
                                                      std::string content_security_policy,
                                                      std::string report_page_policy) {
    // Positions, input shapes and keep-above need X11; under Wayland we go through XWayland.
    g_setenv("GDK_BACKEND", "x11", FALSE);
    engine::tune_drawing_threads();
    // GDK picks its backend while opening the display, so GDK_BACKEND has to be set before this; a
    // value already in the environment is kept. A display that cannot be opened comes back as an
    // error the caller can report.
    if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
    base::trace_start("GTK ready");
    g_main_thread = std::this_thread::get_id();
    auto desktop = std::make_shared<Desktop>(assets, std::move(local_files), std::move(content_security_policy),
                                             std::move(report_page_policy));
#ifdef PEMBLY_E2E_HOOKS
    // Benchmarks weigh the engine's memory-pressure release: a limit, checked this often.
    const char* limit_mb = g_getenv("PEMBLY_E2E_WEB_MEMORY_LIMIT_MB");
    const char* check_s = g_getenv("PEMBLY_E2E_WEB_MEMORY_CHECK_S");
    // An unset limit is passed as 0 and an unset interval as the usual one. The g_ascii functions
    // ignore the locale, so "0.5" reads the same in every language.
    desktop->web_context = engine::new_tuned_web_context(
        limit_mb != nullptr ? static_cast<unsigned>(g_ascii_strtoull(limit_mb, nullptr, 10)) : 0,
        check_s != nullptr ? g_ascii_strtod(check_s, nullptr) : engine::kMemoryCheckIntervalS);
#else
    desktop->web_context = engine::new_tuned_web_context();
#endif
    // Before the first view: the web process loads its extensions when it starts.
    desktop->memory_collection = set_up_memory_collection(desktop->web_context);
    desktop->memory_monitor = g_memory_monitor_dup_default();
    // The Desktop holds the monitor, so the handler holds the Desktop only weakly; a strong
    // pointer could keep the two alive through each other.
    on_low_memory(desktop->memory_monitor, [weak = std::weak_ptr<Desktop>(desktop)](GMemoryMonitorWarningLevel level) {
        const auto held = weak.lock();
        if (!held) return;
        base::log_line("shell", "the system is short of memory (warning level " + std::to_string(level) +
                                    "); the pages are asked to give some back");
        // All pages share one web process and one script heap: any view reaches it.
        collect_now(held->memory_collection, held->first_view);
    });
    register_schemes(desktop);
#ifdef PEMBLY_E2E_HOOKS
    route_pages_to_test_service(desktop->web_context);
#endif
    if (base::tracing_start()) {
        g_signal_connect(desktop->web_context, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext*, gpointer) { base::trace_start("web process launching"); }),
                         nullptr);
    }
    base::trace_start("web context ready");
    return std::static_pointer_cast<Backend>(std::make_shared<GtkBackend>(desktop));
}

}  // namespace shell::gtk
