/*
 * Gathers the start functions of the listeners into a system group and a network group and hands
 * them to the application to manage. They are only stored here, not called.
 */
#include "shell/gtk/event_sources.hpp"

#include <memory>

#include "platform/system_event_source.hpp"
#include "shell/app.hpp"
#include "shell/gtk/display_changes.hpp"
#include "shell/gtk/raw_keys.hpp"

namespace shell::gtk {

void attach_desktop_event_sources(const shell::App& app) {
    auto listeners = std::make_shared<platform::SystemEventListeners>();
    listeners->system = {platform::start_logind_listener, start_display_change_listener, start_raw_key_listener};
    listeners->network = {platform::start_network_listener};
    app.manage(std::move(listeners));
}

}  // namespace shell::gtk
