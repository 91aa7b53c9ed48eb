// One window of the real desktop: a GtkWindow holding a WebKitWebView, with the
// page bridge of its page.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/start_trace.hpp"
#include "base/utf8.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/active_window.hpp"
#include "shell/gtk/bounding_shape.hpp"
#include "shell/gtk/crash_reload.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/desktop_font.hpp"
#include "shell/gtk/e2e_bridge_record.hpp"
#include "shell/gtk/e2e_clock.hpp"
#include "shell/gtk/e2e_scripts.hpp"
#include "shell/gtk/engine_tuning.hpp"
#include "shell/gtk/input_shape.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/memory_collection.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/page_order.hpp"

namespace shell::gtk {
namespace {

std::int32_t saturate_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

// GTK sizes are logical pixels, as the minimum is given. The window manager keeps the
// user's resizing above it, and GTK keeps the program's.
// A delivery's text crosses as a GVariant string, which must be UTF-8; the JSON the
// program writes is, so a mended copy is only the last line of defence.
GVariant* utf8_string(const std::string& text) {
    if (base::is_valid_utf8(text)) return g_variant_new_string(text.c_str());
    return g_variant_new_string(base::utf8_lossy(text).c_str());
}

void hand_to_page(WebKitWebView* view, const PageDelivery& delivery) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "target", utf8_string(delivery.target));
    g_variant_dict_insert_value(&arguments, "json", utf8_string(delivery.json));
    webkit_web_view_call_async_javascript_function(
        view, delivery.body.data(), static_cast<gssize>(delivery.body.size()), g_variant_dict_end(&arguments), nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

void set_min_size_hint(GtkWindow* window, LogicalSize size) {
    GdkGeometry hints{};
    hints.min_width = std::max(1, static_cast<int>(std::lround(size.width)));
    hints.min_height = std::max(1, static_cast<int>(std::lround(size.height)));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// The colour the opaque pages are drawn on, #fbf7f1.
constexpr GdkRGBA kPagePaper{0xfb / 255.0, 0xf7 / 255.0, 0xf1 / 255.0, 1.0};

std::uint32_t saturate_u32(double value) {
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

class GtkNativeWindow final : public NativeWindow, public std::enable_shared_from_this<GtkNativeWindow> {
public:
    GtkNativeWindow(std::shared_ptr<Desktop> desktop, WindowDescription description)
        : desktop_(std::move(desktop)), description_(std::move(description)), bridge_(description_.label) {}

    ~GtkNativeWindow() override {
        // The GTK objects belong to the main loop; hand them back there. Our signal
        // handlers are cut first: they point at this object.
        GtkWidget* window = window_;
        WebKitWebView* view = view_;
        WebKitUserContentManager* content = content_;
        GdkScreen* screen = screen_;
        void* key = this;
        auto release = [window, view, content, screen, key] {
            if (screen != nullptr) g_signal_handlers_disconnect_by_data(screen, key);
            if (content != nullptr) g_signal_handlers_disconnect_by_data(content, key);
            if (view != nullptr) g_signal_handlers_disconnect_by_data(view, key);
            if (window != nullptr) {
                g_signal_handlers_disconnect_by_data(window, key);
                gtk_widget_destroy(window);
            }
            if (content != nullptr) g_object_unref(content);
        };
        if (on_gtk_main_thread()) release(); else post_to_main(release);
    }

    base::Status build() {
        content_ = webkit_user_content_manager_new();
        if (auto bridged = install_page_bridge(content_); !bridged) return bridged;
#ifdef PEMBLY_E2E_HOOKS
        install_test_clock(content_, description_.label);
#endif
        g_signal_connect(content_, "script-message-with-reply-received::native",
                         G_CALLBACK(&GtkNativeWindow::on_message), this);
        if (auto probed = install_paint_probe(content_); !probed) return probed;
        g_signal_connect(content_, "script-message-received::painted", G_CALLBACK(&GtkNativeWindow::on_painted), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, description_.title.c_str());
        // The label as the window's role tells our windows apart for the desktop and tools.
        gtk_window_set_role(window, description_.label.c_str());
        gtk_window_set_decorated(window, description_.decorations);
        gtk_window_set_resizable(window, description_.resizable);
        gtk_window_set_keep_above(window, description_.always_on_top);
        gtk_window_set_skip_taskbar_hint(window, description_.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, description_.skip_taskbar);
        gtk_window_set_accept_focus(window, description_.focusable);
        gtk_window_set_focus_on_map(window, description_.focusable);
        if (description_.visible_on_all_workspaces) gtk_window_stick(window);
        if (description_.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window_);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
            gtk_widget_set_app_paintable(window_, TRUE);
            // A compositing manager often starts after the program (at login), or stops.
            screen_ = screen;
            g_signal_connect(screen_, "composited-changed", G_CALLBACK(&GtkNativeWindow::on_composited_changed), this);
        }
        const int scale = monitor_scale();
        const int width = std::max(1, static_cast<int>(std::lround(description_.size.width)));
        const int height = std::max(1, static_cast<int>(std::lround(description_.size.height)));
        if (!description_.resizable) {
            hold_fixed_size(width, height);
        } else {
            gtk_window_set_default_size(window, width, height);
            if (description_.min_size) set_min_size_hint(window, *description_.min_size);
        }
        if (description_.position) {
            gtk_window_move(window, description_.position->x / scale, description_.position->y / scale);
        } else {
            gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        }
        // A hidden window whose page waits until it is needed gets its view only then
        // (load_if_waiting). Even an empty view keeps a dozen of the engine's timers on the
        // main loop, which looks at each of them every time it wakes.
        const bool view_when_needed =
            description_.page_when_needed && !description_.visible && desktop_->first_view != nullptr;
        if (!view_when_needed) add_view();
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus_in), this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus_out), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
        g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkNativeWindow::on_scale_factor), this);
        // A framed window takes the desktop's usual keys before its page: Ctrl+W closes it
        // (as its close button does), Ctrl+Q asks the program to exit, and Escape closes
        // one that asks for it.
        if (description_.decorations) {
            g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkNativeWindow::on_key_press), this);
        }
        gtk_widget_realize(window_);
        if (!description_.transparent) paint_background_at_once();
        if (view_ == nullptr) return made();
        load_in_start_up_order(desktop_, view_, app_url(description_.url));
        if (description_.visible) gtk_widget_show_all(window_);
        else gtk_widget_show(GTK_WIDGET(view_));
        return made();
    }

    base::Status made() const {
        if (base::tracing_start()) base::trace_start("window `" + description_.label + "` made");
        return base::ok();
    }

    WebKitWebView* view() const { return view_; }
    // Loads the page now if it has been waiting for its turn or until needed; false when
    // it was not.
    bool load_if_waiting() {
        if (window_ == nullptr) return false;
        if (view_ != nullptr) return load_now_if_waiting(desktop_, view_);
        add_view();
        gtk_widget_show(GTK_WIDGET(view_));
        load_page(view_, app_url(description_.url));
        return true;
    }

    // ---- NativeWindow ----------------------------------------------------------
    base::Status show() override {
        return on_window([this](GtkWindow* w) {
            load_if_waiting();
            map_where_it_stood(w);
            gtk_widget_show_all(GTK_WIDGET(w));
            return base::ok();
        });
    }
    base::Status hide() override {
        return on_window([this](GtkWindow* w) {
            remember_where_it_stands(w);
            gtk_widget_hide(GTK_WIDGET(w));
            return base::ok();
        });
    }
    base::Status set_focus() override {
        return on_window([this](GtkWindow* w) {
            load_if_waiting();
            map_where_it_stood(w);
            gtk_window_present(w);
            return base::ok();
        });
    }
    base::Status unminimize() override {
        return on_window([](GtkWindow* w) {
            gtk_window_deiconify(w);
            return base::ok();
        });
    }
    base::Result<bool> is_visible() override {
        return on_window([](GtkWindow* w) -> base::Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
    }
    base::Result<bool> is_minimized() override {
        return on_window([](GtkWindow* w) -> base::Result<bool> {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        });
    }
    base::Result<bool> is_maximized() override {
        return on_window([](GtkWindow* w) -> base::Result<bool> { return has_state(w, GDK_WINDOW_STATE_MAXIMIZED); });
    }
    base::Result<bool> is_fullscreen() override {
        return on_window([](GtkWindow* w) -> base::Result<bool> { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
    }
    base::Result<bool> is_focused() override {
        return on_window([](GtkWindow* w) -> base::Result<bool> { return gtk_window_is_active(w) != FALSE; });
    }
    base::Status set_title(const std::string& title) override {
        return on_window([title](GtkWindow* w) {
            gtk_window_set_title(w, title.c_str());
            return base::ok();
        });
    }
    base::Result<std::string> title() override {
        return on_window([](GtkWindow* w) -> base::Result<std::string> {
            const char* text = gtk_window_get_title(w);
            return std::string(text != nullptr ? text : "");
        });
    }
    base::Result<PhysicalPosition> outer_position() override {
        return on_window([this](GtkWindow* w) -> base::Result<PhysicalPosition> {
            // Until the window manager answers a move, the window stands where it was asked to.
            if (pending_position_) return *pending_position_;
            // A hidden window stands where it last stood: the toolkit would answer where it
            // would map a new window (the screen's centre for a centred one).
            if (!gtk_widget_get_mapped(GTK_WIDGET(w)) && stood_at_) return *stood_at_;
            return position_from_toolkit(w);
        });
    }
    base::Result<PhysicalSize> outer_size() override { return inner_size(); }
    base::Result<PhysicalSize> inner_size() override {
        return on_window([this](GtkWindow* w) -> base::Result<PhysicalSize> {
            if (pending_size_) return *pending_size_;
            int width = 0;
            int height = 0;
            gtk_window_get_size(w, &width, &height);
            const double scale = monitor_scale();
            return PhysicalSize{saturate_u32(width * scale), saturate_u32(height * scale)};
        });
    }
    base::Status set_position(PhysicalPosition position) override {
        return on_window([this, position](GtkWindow* w) {
            const int scale = monitor_scale();
            pending_position_ = position;
            stood_at_ = position;
            // A window the program has placed stays where it was put: the centring asked for
            // at creation would otherwise apply again each time the window is mapped anew.
            gtk_window_set_position(w, GTK_WIN_POS_NONE);
            gtk_window_move(w, position.x / scale, position.y / scale);
            return base::ok();
        });
    }
    base::Status set_size(PhysicalSize size) override {
        return on_window([this, size](GtkWindow* w) {
            const int scale = monitor_scale();
            const int width = std::max(1, static_cast<int>(size.width) / scale);
            const int height = std::max(1, static_cast<int>(size.height) / scale);
            if (!description_.resizable) hold_fixed_size(width, height);
            gtk_window_resize(w, width, height);
            return base::ok();
        });
    }
    base::Status set_min_size(LogicalSize size) override {
        return on_window([size](GtkWindow* w) {
            set_min_size_hint(w, size);
            return base::ok();
        });
    }
    base::Result<double> scale_factor() override {
        return on_window([this](GtkWindow*) -> base::Result<double> { return static_cast<double>(monitor_scale()); });
    }
    base::Result<double> text_scale() override {
        return on_window([this](GtkWindow*) -> base::Result<double> {
            return desktop_text_scale(screen_ != nullptr ? screen_ : gdk_screen_get_default());
        });
    }
    base::Status set_always_on_top(bool on) override {
        return on_window([on](GtkWindow* w) {
            gtk_window_set_keep_above(w, on);
            return base::ok();
        });
    }
    base::Status set_ignore_cursor_events(bool ignore) override {
        return on_window([this, ignore](GtkWindow*) -> base::Status {
            ignore_cursor_ = ignore;
            return apply_input_shape();
        });
    }
    base::Status set_input_region(std::optional<std::vector<PhysicalRect>> region) override {
        return on_window([this, region = std::move(region)](GtkWindow*) mutable -> base::Status {
            input_region_ = std::move(region);
            if (auto applied = apply_input_shape(); !applied) return applied;
            return apply_shown_shape();
        });
    }
    base::Status set_shown_region(std::optional<std::vector<PhysicalRect>> region) override {
        return on_window([this, region = std::move(region)](GtkWindow*) mutable -> base::Status {
            shown_region_ = std::move(region);
            return apply_shown_shape();
        });
    }
    base::Status reload() override {
        return on_window([this](GtkWindow*) {
            if (!load_if_waiting() && view_ != nullptr) webkit_web_view_reload(view_);
            return base::ok();
        });
    }
    base::Status load_waiting_page() override {
        return on_window([this](GtkWindow*) {
            load_if_waiting();
            return base::ok();
        });
    }
    // Read back from the X server, so a shape another client changed shows as it is.
    base::Result<InputRegionReading> input_region() override {
        return on_window([this](GtkWindow*) -> base::Result<InputRegionReading> {
            InputRegionReading reading;
            if (!input_region_) return reading;
            // While click-through the server's shape is empty on purpose; the region is ours.
            if (ignore_cursor_) {
                reading.rects = *input_region_;
                reading.kind = reading.rects.empty() ? InputRegionKind::Empty
                               : reading.rects.size() == 1 ? InputRegionKind::Simple : InputRegionKind::Complex;
                if (!reading.rects.empty()) reading.bounds = reading.rects.front();
                if (reading.rects.size() > 1) {
                    std::int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
                    for (const auto& rect : reading.rects) {
                        l = std::min<std::int64_t>(l, rect.position.x);
                        t = std::min<std::int64_t>(t, rect.position.y);
                        r = std::max<std::int64_t>(r, std::int64_t{rect.position.x} + rect.size.width);
                        b = std::max<std::int64_t>(b, std::int64_t{rect.position.y} + rect.size.height);
                    }
                    reading.bounds = PhysicalRect{{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t)},
                                                  {static_cast<std::uint32_t>(r - l), static_cast<std::uint32_t>(b - t)}};
                }
                return reading;
            }
            auto shape = read_input_shape(gtk_widget_get_window(window_));
            if (!shape) return base::fail("the window is not realized on X11");
            // The server keeps a shape in its own form, in window units and cut into
            // bands, so the rectangles it hands back are seldom the ones given. When
            // they cover what the window was given, the reading is the region as given;
            // else it is what the server holds, in device pixels.
            const int scale = monitor_scale();
            cairo_region_t* held = cairo_region_create();
            for (const auto& rect : *shape) {
                const cairo_rectangle_int_t area{rect.position.x, rect.position.y, static_cast<int>(rect.size.width),
                                                 static_cast<int>(rect.size.height)};
                cairo_region_union_rectangle(held, &area);
            }
            cairo_region_t* given = window_units_region(*input_region_, scale);
            const bool as_given = cairo_region_equal(held, given) != FALSE;
            cairo_region_destroy(held);
            cairo_region_destroy(given);
            if (as_given) {
                reading.rects = *input_region_;
            } else {
                for (const auto& rect : *shape) {
                    reading.rects.push_back(PhysicalRect{{rect.position.x * scale, rect.position.y * scale},
                                                         {rect.size.width * static_cast<std::uint32_t>(scale),
                                                          rect.size.height * static_cast<std::uint32_t>(scale)}});
                }
            }
            std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
            for (const auto& rect : reading.rects) {
                left = std::min<std::int64_t>(left, rect.position.x);
                top = std::min<std::int64_t>(top, rect.position.y);
                right = std::max<std::int64_t>(right, std::int64_t{rect.position.x} + rect.size.width);
                bottom = std::max<std::int64_t>(bottom, std::int64_t{rect.position.y} + rect.size.height);
            }
            if (reading.rects.empty()) {
                reading.kind = InputRegionKind::Empty;
                return reading;
            }
            reading.kind = reading.rects.size() == 1 ? InputRegionKind::Simple : InputRegionKind::Complex;
            reading.bounds = PhysicalRect{{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
                                          {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}};
            return reading;
        });
    }
    base::Result<PhysicalRect> content_frame() override {
        return on_window([this](GtkWindow*) -> base::Result<PhysicalRect> {
            GdkWindow* gdk = gtk_widget_get_window(window_);
            if (gdk == nullptr) return base::fail("the window is not realized");
            int origin_x = 0;
            int origin_y = 0;
            gdk_window_get_origin(gdk, &origin_x, &origin_y);
            int view_x = 0;
            int view_y = 0;
            if (view_ != nullptr) gtk_widget_translate_coordinates(GTK_WIDGET(view_), window_, 0, 0, &view_x, &view_y);
            if (view_ == nullptr || pending_position_ || pending_size_) {
                // The view fills the window; until the window manager answers, both are as asked.
                int width = 0;
                int height = 0;
                gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
                const double s = monitor_scale();
                PhysicalPosition at = pending_position_.value_or(PhysicalPosition{saturate_i32(origin_x * s), saturate_i32(origin_y * s)});
                PhysicalSize size = pending_size_.value_or(PhysicalSize{saturate_u32(width * s), saturate_u32(height * s)});
                return PhysicalRect{at, size};
            }
            GtkAllocation allocation{};
            gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
            const double scale = monitor_scale();
            return PhysicalRect{{saturate_i32((origin_x + view_x) * scale), saturate_i32((origin_y + view_y) * scale)},
                                {saturate_u32(allocation.width * scale), saturate_u32(allocation.height * scale)}};
        });
    }
    base::Status set_frame(PhysicalRect frame) override {
        return on_window([this, frame](GtkWindow* w) {
            const int scale = monitor_scale();
            const int width = std::max(1, static_cast<int>(frame.size.width) / scale);
            const int height = std::max(1, static_cast<int>(frame.size.height) / scale);
            const int x = frame.position.x / scale;
            const int y = frame.position.y / scale;
            GdkWindow* gdk = gtk_widget_get_window(window_);
            const bool mapped = gdk != nullptr && gtk_widget_get_mapped(window_);
            const int old_width = mapped ? gdk_window_get_width(gdk) : width;
            const int old_height = mapped ? gdk_window_get_height(gdk) : height;
            if (!description_.resizable) hold_fixed_size(width, height);
            gtk_window_resize(w, width, height);
            if (!mapped) {
                // Placed and sized together when the window is mapped.
                gtk_window_move(w, x, y);
            } else {
                // One request for place and size. Sent apart, the window manager would see
                // a resize that keeps the top-left corner, and push a window that grows past
                // the screen's edge back onto it: the frame would not be where it was put.
                // The size hints first admit both sizes, so the request is granted whole;
                // GTK narrows them to the new size on its next layout pass.
                if (!description_.resizable) {
                    GdkGeometry span{};
                    span.min_width = std::min(old_width, width);
                    span.min_height = std::min(old_height, height);
                    span.max_width = std::max(old_width, width);
                    span.max_height = std::max(old_height, height);
                    gdk_window_set_geometry_hints(gdk, &span,
                                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
                }
                gdk_window_move_resize(gdk, x, y, width, height);
            }
            pending_position_ = frame.position;
            stood_at_ = frame.position;
            pending_size_ = frame.size;
            return base::ok();
        });
    }
    base::Status hold_focus(bool hold) override {
        return on_window([this, hold](GtkWindow* w) {
            gtk_window_set_accept_focus(w, hold ? TRUE : FALSE);
            if (!hold) {
                give_focus_back(w);
                return base::ok();
            }
            // Whoever had the keyboard gets it back when the window lets go.
            if (!gtk_window_is_active(w)) focus_before_ = x11_focused_window();
            // The keys go to the page.
            if (gtk_window_get_focus(w) == nullptr && view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
            // Given with the server's time of now, which is after the click that asked
            // for it, so a window manager that guards the focus lets it pass.
            gtk_window_present_with_time(w, server_time_now(gtk_widget_get_window(GTK_WIDGET(w))));
            return base::ok();
        });
    }
    base::Status show_without_activation() override {
        return on_window([this](GtkWindow* w) {
            load_if_waiting();
            map_where_it_stood(w);
            gtk_window_set_focus_on_map(w, FALSE);
            gtk_widget_show_all(GTK_WIDGET(w));
            return base::ok();
        });
    }
    base::Status place_below(NativeWindow& other) override;
    GtkWindow* toplevel() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
    GdkWindow* gdk_window() const { return window_ != nullptr ? gtk_widget_get_window(window_) : nullptr; }
    base::Result<CompositionFacts> composition() override {
        return on_window([this](GtkWindow*) -> base::Result<CompositionFacts> {
            CompositionFacts facts;
            GdkScreen* screen = gtk_widget_get_screen(window_);
            GdkVisual* rgba = screen != nullptr ? gdk_screen_get_rgba_visual(screen) : nullptr;
            facts.rgba_visual = rgba != nullptr && gtk_widget_get_visual(window_) == rgba;
            facts.compositing_manager = screen != nullptr && gdk_screen_is_composited(screen);
            facts.input_shaped = ignore_cursor_ || input_region_.has_value();
            facts.ignores_cursor = ignore_cursor_;
            return facts;
        });
    }
    base::Status set_decorations(bool on) override {
        return on_window([on](GtkWindow* w) {
            gtk_window_set_decorated(w, on);
            return base::ok();
        });
    }
    // Undecorated GTK windows draw no shadow of their own; the compositor's is its own affair.
    base::Status set_shadow(bool) override { return base::ok(); }
    base::Status set_visible_on_all_workspaces(bool on) override {
        return on_window([on](GtkWindow* w) {
            if (on) gtk_window_stick(w); else gtk_window_unstick(w);
            return base::ok();
        });
    }
    base::Status set_fullscreen(bool on) override {
        return on_window([on](GtkWindow* w) {
            if (on) gtk_window_fullscreen(w); else gtk_window_unfullscreen(w);
            return base::ok();
        });
    }
    base::Status set_transparent_background() override {
        return on_window([this](GtkWindow*) -> base::Status {
            GdkScreen* screen = gtk_widget_get_screen(window_);
            GdkVisual* rgba = screen != nullptr ? gdk_screen_get_rgba_visual(screen) : nullptr;
            // A visual can only change before the window is mapped; afterwards it stays as it is.
            if (rgba != nullptr && !gtk_widget_get_mapped(window_)) gtk_widget_set_visual(window_, rgba);
            gtk_widget_set_app_paintable(window_, TRUE);
            const GdkRGBA clear{0, 0, 0, 0};
            if (view_ != nullptr) webkit_web_view_set_background_color(view_, &clear);
            return base::ok();
        });
    }
    base::Status redraw() override {
        return on_window([](GtkWindow* w) {
            gtk_widget_queue_draw(GTK_WIDGET(w));
            return base::ok();
        });
    }
    base::Status start_dragging() override {
        return on_window([](GtkWindow* w) -> base::Status {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
            GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer == nullptr) return base::fail("no pointer to drag the window with");
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // The press that started the drag is the primary button's; the window manager
            // moves the window until that button comes up.
            gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
            return base::ok();
        });
    }
    base::Status set_zoom(double factor) override {
        return on_window([this, factor](GtkWindow*) {
            zoom_ = factor;
            if (view_ != nullptr) webkit_web_view_set_zoom_level(view_, factor);
            return base::ok();
        });
    }
    base::Status destroy() override {
        return on_window([this](GtkWindow* w) {
            gtk_widget_destroy(GTK_WIDGET(w));
            window_ = nullptr;
            view_ = nullptr;
            return base::ok();
        });
    }
    base::Status deliver_event(const std::string& event, const std::string& payload_json) override {
        return on_page([this, event, payload_json](WebKitWebView* v) -> base::Status {
            // Only names the page listens to cross over. A page left unloaded until needed
            // is needed now when the event is one that wakes it; once started, it reads
            // the state the event announced.
            if (v == nullptr || !bridge_.listens_to(event)) {
                if (wakes_page(event)) load_if_waiting();
                return base::ok();
            }
            if (tracing_bridge())
                base::log_line("shell", "window `" + description_.label + "` was sent `" + event + "`");
            hand_to_page(v, event_delivery(event, payload_json));
            return base::ok();
        });
    }
    base::Status deliver_channel_message(std::uint64_t id, const std::string& message_json) override {
        return on_page([id, message_json](WebKitWebView* v) {
            // A page not made yet has no channel open.
            if (v == nullptr) return base::ok();
            hand_to_page(v, channel_delivery(id, message_json));
            return base::ok();
        });
    }

private:
    bool wakes_page(const std::string& event) const {
        const auto& wake = description_.wake_events;
        return std::find(wake.begin(), wake.end(), event) != wake.end();
    }
    template <class F>
    auto on_window(F&& work) -> std::invoke_result_t<F, GtkWindow*> {
        using R = std::invoke_result_t<F, GtkWindow*>;
        auto self = shared_from_this();
        return run_on_main([self, work = std::forward<F>(work)]() mutable -> R {
            if (self->window_ == nullptr) return R(std::unexpected<std::string>("the window `" + self->description_.label + "` was destroyed"));
            return work(GTK_WINDOW(self->window_));
        });
    }
    // With the window's view, or null while the view waits until the page is needed.
    template <class F>
    auto on_page(F&& work) -> std::invoke_result_t<F, WebKitWebView*> {
        return on_window([this, work = std::forward<F>(work)](GtkWindow*) mutable { return work(view_); });
    }

    // The X11 input shape of the window: empty while cursor events are ignored (every
    // click goes through to what lies below), else the input region, else everything.
    base::Status apply_input_shape() {
        GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
        if (gdk == nullptr) return base::fail("the window is not realized");
        if (!ignore_cursor_ && !input_region_) {
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
            return base::ok();
        }
        cairo_region_t* shape =
            ignore_cursor_ ? cairo_region_create() : window_units_region(*input_region_, monitor_scale());
        gdk_window_input_shape_combine_region(gdk, shape, 0, 0);
        cairo_region_destroy(shape);
        return base::ok();
    }

    // The part of a transparent window the screen shows. The input region is where the
    // page shows something (its outline, with the open bubbles); click-through empties
    // only the input shape, so the region keeps saying what is shown. A shown region
    // of its own says it where the window takes input beyond it. Opaque windows show
    // whole.
    base::Status apply_shown_shape() {
        if (!description_.transparent) return base::ok();
        GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
        if (gdk == nullptr) return base::fail("the window is not realized");
        apply_bounding_shape(gdk, shown_region_ ? shown_region_ : input_region_, monitor_scale());
        return base::ok();
    }

    // A window the user cannot resize is exactly the size the program gave it. Left to
    // itself, GTK pins such a window to the larger of its default size and the size it
    // would ask for, which follows its content's natural size, and a web view's natural
    // size is that of the page it laid out last: a window made smaller was grown back
    // to its former size (cut to the monitor's height). Given a size request of its
    // own, GTK leaves the window's size alone, and the size hints (GTK's and those it
    // passes on to the window manager) admit nothing but that size. Such windows are
    // placed by the program, and their place counts as the user's: the window manager
    // then maps them where they were put, also a window taller than the screen, instead
    // of pushing them wholly onto the screen.
    void hold_fixed_size(int width, int height) {
        gtk_widget_set_size_request(window_, width, height);
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = width;
        fixed.min_height = fixed.max_height = height;
        gtk_window_set_geometry_hints(
            GTK_WINDOW(window_), nullptr, &fixed,
            static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_USER_POS));
    }

    // What the window manager last told GDK about the window.
    static bool has_state(GtkWindow* window, GdkWindowState state) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
    }

    int monitor_scale() const {
        if (window_ != nullptr) {
            int scale = gtk_widget_get_scale_factor(window_);
            return std::max(scale, 1);
        }
        return 1;
    }

    void window_event(const WindowEvent& event) {
        auto callbacks = desktop_->callbacks();
        if (callbacks->on_window_event) callbacks->on_window_event(description_.label, event);
    }

    // ---- signal handlers (main thread) ------------------------------------------
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        bool prevented = false;
        WindowEvent event;
        event.kind = WindowEventKind::CloseRequested;
        event.prevent_close = &prevented;
        self->window_event(event);
        return prevented ? TRUE : FALSE;
    }
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* key, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
        if (modifiers == 0 && key->keyval == GDK_KEY_Escape && self->description_.closes_on_escape) {
            gtk_window_close(GTK_WINDOW(widget));
            return TRUE;
        }
        if (modifiers != GDK_CONTROL_MASK) return FALSE;
        const guint pressed = gdk_keyval_to_lower(key->keyval);
        if (pressed == GDK_KEY_w) {
            gtk_window_close(GTK_WINDOW(widget));
            return TRUE;
        }
        if (pressed == GDK_KEY_q) {
            auto callbacks = self->desktop_->callbacks();
            if (callbacks->on_exit_requested) callbacks->on_exit_requested(0);
            return TRUE;
        }
        return FALSE;
    }
    // Let go of a focus held for a while: the window that had the keyboard before gets it
    // back, unless the user has turned to another one meanwhile or that window is gone.
    void give_focus_back(GtkWindow* w) {
        const auto before = std::exchange(focus_before_, std::nullopt);
        if (!before) return;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        x11_give_focus_back(*before, gdk, server_time_now(gdk));
    }
    PhysicalPosition position_from_toolkit(GtkWindow* w) const {
        int x = 0;
        int y = 0;
        gtk_window_get_position(w, &x, &y);
        const double scale = monitor_scale();
        return PhysicalPosition{saturate_i32(x * scale), saturate_i32(y * scale)};
    }
    // Kept as the window is put away, where the user may have moved it since it was placed.
    void remember_where_it_stands(GtkWindow* w) {
        if (!gtk_widget_get_mapped(GTK_WIDGET(w))) return;
        stood_at_ = pending_position_.value_or(position_from_toolkit(w));
    }
    // A window shown again comes back where it stood, not where the toolkit would put a
    // new one (it centres a centred window anew at every map).
    void map_where_it_stood(GtkWindow* w) {
        if (gtk_widget_get_mapped(GTK_WIDGET(w)) || !stood_at_) return;
        const int scale = monitor_scale();
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        gtk_window_move(w, stood_at_->x / scale, stood_at_->y / scale);
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const int scale = self->monitor_scale();
        const PhysicalPosition position{configure->x * scale, configure->y * scale};
        const PhysicalSize size{saturate_u32(configure->width * scale), saturate_u32(configure->height * scale)};
        self->pending_position_.reset();
        self->pending_size_.reset();
        if (!(position == self->last_position_)) {
            self->last_position_ = position;
            WindowEvent moved;
            moved.kind = WindowEventKind::Moved;
            moved.position = position;
            self->window_event(moved);
        }
        if (!(size == self->last_size_)) {
            self->last_size_ = size;
            WindowEvent resized;
            resized.kind = WindowEventKind::Resized;
            resized.size = size;
            self->window_event(resized);
        }
        return FALSE;
    }
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        WindowEvent event;
        event.kind = WindowEventKind::Focused;
        static_cast<GtkNativeWindow*>(data)->window_event(event);
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        WindowEvent event;
        event.kind = WindowEventKind::Unfocused;
        static_cast<GtkNativeWindow*>(data)->window_event(event);
        return FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->window_ = nullptr;
        self->view_ = nullptr;
        WindowEvent event;
        event.kind = WindowEventKind::Destroyed;
        self->window_event(event);
    }

    // Web views never leave our origin: links elsewhere and new windows are refused. A
    // frame made from inline markup (the report window's sandboxed report) loads as
    // "about:srcdoc"; that address exists only inside a frame, so it may pass.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        const bool srcdoc_frame = uri != nullptr && std::string_view(uri) == "about:srcdoc";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (!is_app_url(uri) && !srcdoc_frame)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (event == WEBKIT_LOAD_COMMITTED && base::tracing_start()) {
            base::trace_start("window `" + self->description_.label + "` page committed");
        }
        if (event != WEBKIT_LOAD_STARTED) return;
        // A new document has no listeners yet.
        self->bridge_.page_replaced();
        WindowEvent started;
        started.kind = WindowEventKind::PageLoadStarted;
        self->window_event(started);
    }
    static void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        WindowEvent changed;
        changed.kind = WindowEventKind::ScaleChanged;
        changed.scale_factor = self->monitor_scale();
        self->window_event(changed);
    }
    static void on_composited_changed(GdkScreen*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (self->window_ == nullptr) return;
        if (self->view_ != nullptr) {
            const WebKitHardwareAccelerationPolicy policy = self->transparent_page_policy();
            set_acceleration(self->view_, policy);
            if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER &&
                webkit_web_view_get_uri(self->view_) != nullptr) {
                draw_afresh_soon(self->view_);
            }
        }
        if (auto shaped = self->apply_shown_shape(); !shaped) {
            base::log_line("shell", "window `" + self->description_.label + "` kept its shape: " + shaped.error());
        }
    }
    // An opaque window is mapped before its page has painted, and the program may be busy
    // for a while before it draws anything at all: the X server then leaves what lay
    // beneath, the desktop, in an empty frame. With a background of its own the server
    // fills the window the moment it maps, in the colour the pages are drawn on
    // (web/src/styles.css), so the page's first frame follows without a jump.
    void paint_background_at_once() {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (gdk == nullptr) return;
        const GdkRGBA paper = kPagePaper;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gdk, &paper);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // A page that stopped drawing accelerated shows nothing more, in a window cut to its
    // shape, until its view takes a new size, which starts the engine's drawing afresh:
    // one pixel less and back, once the change has reached the view. Seen with
    // WebKitGTK 2.50.x on GTK 3.24.38 (Debian 12, Xvfb/Xorg 21.1) when a compositor stops
    // under a shown transparent page; it can go once a change of the hardware
    // acceleration policy redraws the page by itself (pet_without_compositor_test stops
    // a compositor under the pet and looks).
    static void draw_afresh_soon(WebKitWebView* view) {
        g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* widget = GTK_WIDGET(data);
                if (gtk_widget_get_realized(widget)) {
                    GtkAllocation allocation;
                    gtk_widget_get_allocation(widget, &allocation);
                    allocation.height -= 1;
                    gtk_widget_size_allocate(widget, &allocation);
                    allocation.height += 1;
                    gtk_widget_size_allocate(widget, &allocation);
                }
                g_object_unref(widget);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(view));
    }

    // Follows the compositor of the window's screen (the default one before it has a window).
    WebKitHardwareAccelerationPolicy transparent_page_policy() const {
        return engine::transparent_page_policy(screen_ != nullptr ? screen_ : gdk_screen_get_default(),
                                               accelerated_policy_);
    }

    // The window's view, in the window, with what was set for it before it was made.
    void add_view() {
        view_ = new_view();
        if (zoom_) webkit_web_view_set_zoom_level(view_, *zoom_);
        if (!description_.transparent) webkit_web_view_set_background_color(view_, &kPagePaper);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    }

    // A web view for this window's page: in the web process of the first view when there is one.
    WebKitWebView* new_view() {
        // The settings go in with the view: its page is created in the web process as the
        // view is, with the settings of that moment. Set afterwards, an opaque window's page
        // would first start an accelerated compositor (the engine's default) only to drop
        // it, holding up whichever page that process was loading meanwhile.
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        follow_desktop_font(settings);
        // Opaque windows hold forms and text, which paint well without the engine's
        // accelerated compositing; each composited view keeps large buffers of its own.
        // The transparent ones (the pet, the overlay) play video over the desktop.
        accelerated_policy_ = webkit_settings_get_hardware_acceleration_policy(settings);
        const WebKitHardwareAccelerationPolicy wanted =
            description_.transparent ? transparent_page_policy() : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
        const bool accelerate_later = wanted != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER &&
                                      desktop_->first_view != nullptr && pages_wait_for_first(desktop_);
        webkit_settings_set_hardware_acceleration_policy(
            settings, accelerate_later ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : wanted);
        WebKitWebView* view = nullptr;
        if (desktop_->first_view != nullptr) {
            view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", desktop_->first_view,
                                                "user-content-manager", content_, "settings", settings, nullptr));
        } else {
            view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", desktop_->web_context,
                                                "user-content-manager", content_, "settings", settings, nullptr));
            desktop_->first_view = view;
            g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&desktop_->first_view));
        }
        g_object_unref(settings);
        if (accelerate_later) accelerate_when_loading(view, wanted);
        if (description_.transparent) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkNativeWindow::on_web_process_terminated), this);
        return view;
    }

    // After its web process died: a new view in place of the old one, so that it
    // can join the first view's new process (a reloaded view would get one of its own).
    void replace_view(WebKitWebView* old_view) {
        if (old_view != view_ || window_ == nullptr) return;
        const std::string uri = webkit_web_view_get_uri(old_view) != nullptr ? webkit_web_view_get_uri(old_view)
                                                                               : app_url(description_.url);
        g_signal_handlers_disconnect_by_data(old_view, this);
        if (desktop_->first_view == old_view) {
            g_object_remove_weak_pointer(G_OBJECT(old_view), reinterpret_cast<gpointer*>(&desktop_->first_view));
            desktop_->first_view = nullptr;
        }
        gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(old_view));
        view_ = new_view();
        bridge_.page_replaced();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        load_page(view_, is_app_url(uri.c_str()) ? uri : app_url(description_.url));
    }

    static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
        const bool reloading = reload_after_crash(self->desktop_, view, [self, view] { self->replace_view(view); });
        base::log_line("shell", "the page of window `" + self->description_.label + "` " + why +
                                    (reloading ? "; reloading" : "; not reloaded"));
        return FALSE;
    }

    static void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (base::tracing_start()) base::trace_start("window `" + self->description_.label + "` painted");
        if (tracing_bridge()) base::log_line("shell", "window `" + self->description_.label + "` painted its view");
        page_painted(self->desktop_, self->view_);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->handle_message(value, reply);
        return TRUE;
    }

    // The message goes to the bridge's protocol; its answer back to the page, from the main thread.
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        if (!sent_a_message_ && base::tracing_start()) {
            base::trace_start("window `" + description_.label + "` first message");
        }
        sent_a_message_ = true;
        if (description_.collect_after_activity) collect_after_activity(desktop_->memory_collection, view_);
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        const std::string message(text != nullptr ? text : "");
        g_free(text);
        JSCContext* context = jsc_value_get_context(value);
        g_object_ref(context);
        webkit_script_message_reply_ref(reply);
        BridgeReply answer = [context, reply](BridgeAnswer said) {
            auto deliver = [context, reply, said = std::move(said)] {
                if (said.kind == BridgeAnswer::Kind::Error) {
                    webkit_script_message_reply_return_error_message(reply, said.text.c_str());
                } else {
                    // A reply must carry a value; null says "done".
                    JSCValue* result = said.kind == BridgeAnswer::Kind::Text
                                           ? jsc_value_new_string(context, said.text.c_str())
                                           : jsc_value_new_null(context);
                    webkit_script_message_reply_return_value(reply, result);
                    g_object_unref(result);
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            };
            // Synchronous commands answer on the main thread: no hop through the loop.
            if (on_gtk_main_thread()) {
                deliver();
            } else {
                post_to_main(std::move(deliver));
            }
        };
#ifdef PEMBLY_E2E_HOOKS
        if (recording_bridge()) {
            answer = [label = description_.label, message, answer = std::move(answer)](BridgeAnswer said) {
                record_bridge_message(label, message, said.kind == BridgeAnswer::Kind::Error, said.text);
                answer(std::move(said));
            };
        }
#endif
        const bool of_our_origin = view_ != nullptr && is_app_url(webkit_web_view_get_uri(view_));
        bridge_.handle(message, of_our_origin, *desktop_->callbacks(), std::move(answer));
    }

    std::shared_ptr<Desktop> desktop_;
    WindowDescription description_;
    WebKitUserContentManager* content_ = nullptr;
    // Null in a living window until its page is first needed (see build).
    WebKitWebView* view_ = nullptr;
    // Kept for a view made later.
    std::optional<double> zoom_;
    bool sent_a_message_ = false;
    GtkWidget* window_ = nullptr;
    // The screen whose compositing a transparent window follows.
    GdkScreen* screen_ = nullptr;
    // The engine's own compositing policy, which a transparent page takes under a compositor.
    WebKitHardwareAccelerationPolicy accelerated_policy_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    BridgeEndpoint bridge_;
    bool ignore_cursor_ = false;
    std::optional<std::vector<PhysicalRect>> input_region_;
    // What the window shows where that is not its input region (see set_shown_region).
    std::optional<std::vector<PhysicalRect>> shown_region_;
    PhysicalPosition last_position_{INT32_MIN, INT32_MIN};
    // What the program last asked for and the window manager has not answered yet.
    std::optional<PhysicalPosition> pending_position_;
    // Where the window stood when it was last put away, or was last placed by the program:
    // what a hidden window reports as its place, and where it is shown again.
    std::optional<PhysicalPosition> stood_at_;
    // The window that had the keyboard when this one took the focus for a while.
    std::optional<std::uint64_t> focus_before_;
    std::optional<PhysicalSize> pending_size_;
    PhysicalSize last_size_{};
};

base::Status GtkNativeWindow::place_below(NativeWindow& other) {
    auto* sibling = dynamic_cast<GtkNativeWindow*>(&other);
    if (sibling == nullptr) return base::fail("the other window is not of this desktop");
    return on_window([this, sibling](GtkWindow*) -> base::Status {
        GdkWindow* mine = gdk_window();
        GdkWindow* theirs = sibling->gdk_window();
        if (mine == nullptr || theirs == nullptr) return base::fail("the window is not realized");
        gdk_window_restack(mine, theirs, FALSE);
        return base::ok();
    });
}

}  // namespace

GtkWindow* gtk_window_of(const NativeWindow& window) {
    const auto* ours = dynamic_cast<const GtkNativeWindow*>(&window);
    return ours != nullptr ? ours->toplevel() : nullptr;
}

base::Result<std::shared_ptr<NativeWindow>> create_gtk_window(const std::shared_ptr<Desktop>& desktop,
                                                              const WindowDescription& description) {
    return run_on_main([&]() -> base::Result<std::shared_ptr<NativeWindow>> {
        auto window = std::make_shared<GtkNativeWindow>(desktop, description);
        if (auto built = window->build(); !built) return base::fail(built.error());
        return std::static_pointer_cast<NativeWindow>(window);
    });
}

#ifdef PEMBLY_E2E_HOOKS
WebKitWebView* page_view_for_test_script(NativeWindow& window, bool& loading) {
    loading = false;
    auto* gtk = dynamic_cast<GtkNativeWindow*>(&window);
    if (gtk == nullptr) return nullptr;
    loading = gtk->load_if_waiting();
    return gtk->view();
}
#endif

}  // namespace shell::gtk
