/*
 * Answers the page's pointer and window questions with one-off readings; each query decides for
 * itself whether a missing reading becomes an error, a plain false or null.
 */
#include "pet_window/pointer_queries.hpp"

#include "platform/pointer.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace pet_window {

base::Result<double> get_double_click_interval_ms(const shell::App& app) {
    auto pointer = app.try_state<platform::PointerDevice>();
    // A missing pointer device is treated like an interval of 0, so both end in the same error.
    const std::uint32_t interval = pointer ? pointer->double_click_interval_ms() : 0;
    if (interval == 0) return base::fail("System double-click interval is unavailable");
    return static_cast<double>(interval);
}

base::Result<bool> get_global_primary_mouse_pressed(const shell::App& app) {
    auto pointer = app.try_state<platform::PointerDevice>();
    // Here a missing device means "not pressed" and is no error, unlike the interval above.
    if (!pointer) return false;
    return platform::primary_button_pressed(*pointer);
}

base::Json get_native_playback_policy_diagnostic(const shell::App& app, const shell::Window& caller) {
    // Null keeps a failed reading apart from a real false.
    auto reading = [](const base::Result<bool>& value) { return value ? base::Json(*value) : base::Json(nullptr); };
    base::Json out = base::Json::object();
    out["observed_at_ms"] = runtime::unix_time_ms(app.runtime().clock().wall_now());
    out["low_power_mode"] = nullptr;
    out["thermal_state"] = "unknown";
    out["window_visible"] = reading(caller.is_visible());
    out["window_focused"] = reading(caller.is_focused());
    return out;
}

}  // namespace pet_window
