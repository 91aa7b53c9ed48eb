/*
 * Builds the description shared by the floating desktop windows, where only the label, page and
 * title vary.
 */
#include "core/overlay_window.hpp"

#include "core/locale_config.hpp"
#include "shell/app.hpp"

namespace core {

shell::WindowDescription overlay_window_description(const shell::App& app, const std::string& label) {
    shell::WindowDescription description;
    description.label = label;
    description.url = "index.html?" + label;
    // The locale is read at this call, so a description built earlier keeps its title after a
    // language change.
    description.title = localized_window_title(current_locale(app), label);
    description.visible = false;
    description.decorations = false;
    description.transparent = true;
    description.always_on_top = true;
    description.skip_taskbar = true;
    description.shadow = false;
    return description;
}

}  // namespace core
