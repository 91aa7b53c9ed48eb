#include "assistant/ask_window.hpp"

#include "core/app_state.hpp"
#include "core/locale_config.hpp"
#include "core/overlay_window.hpp"
#include "shell/app.hpp"

namespace assistant {

base::Status create_ask_window(shell::App& app) {
    auto description = core::overlay_window_description(app, "ask");
    description.size = {420, 640};
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    return base::ok();
}

void attach_ask_window_events(shell::App& app) {
    shell::App handle = app;
    app.on_window_event("ask", [handle](const shell::WindowEvent& event) mutable {
        if (event.kind != shell::WindowEventKind::CloseRequested) return;
        if (event.prevent_close != nullptr) *event.prevent_close = true;
        (void)emit_ask_close_requested(handle);
    });
}

std::uint64_t current_ask_presentation_id(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    return state ? state->ask_presentation_counter.load() : 0;
}

std::uint64_t issue_ask_presentation_id(const shell::App& app) {
    auto state = app.try_state<core::AppState>();
    return state ? state->ask_presentation_counter.fetch_add(1) + 1 : 0;
}

base::Status emit_ask_close_requested(shell::App& app) {
    const auto id = current_ask_presentation_id(app);
    if (id == 0) return base::ok();
    base::Json payload = base::Json::object();
    payload["presentationId"] = id;
    payload["version"] = 1;
    return app.emit_to("ask", "ask://close-requested", payload);
}

}  // namespace assistant
