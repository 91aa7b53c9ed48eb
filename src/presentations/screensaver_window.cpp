#include "presentations/screensaver_window.hpp"

#include "context/context.hpp"
#include "core/overlay_window.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace presentations {

base::Status create_screensaver_window(shell::App& app) {
    auto description = core::overlay_window_description(app, "screensaver");
    description.title = context::kProductName;
    description.resizable = false;
    if (auto monitor = app.backend().primary_monitor()) {
        const double factor = std::max(monitor->scale_factor, 1.0);
        description.size = {monitor->bounds.size.width / factor, monitor->bounds.size.height / factor};
        description.position = monitor->bounds.position;
    }
    auto created = app.create_window(description);
    if (!created) return base::fail(created.error());
    return base::ok();
}

}  // namespace presentations
