#pragma once
// Closing the Ask window is a hand-shake: whoever wants it gone asks the page with
// "ask://close-requested", the page winds the presentation down and answers with
// the id it closes. Only an answer for the current presentation hides the window,
// so a late answer can never hide a newer presentation. On the way out the panel's
// size is remembered and the pet follows the panel if the user moved it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace assistant {

// The Ask window's event hook: a close request becomes the hand-shake.
void ask_window_close_handler(const shell::App& app, const shell::WindowEvent& event);

// The panel size to remember for an outer size (physical pixels) at a page scale
// (see ask_page_scale): the page's pixels,
// without the panel chrome, at least 390 x 480; nothing for the default 440 x 570.
std::optional<std::array<double, 2>> remembered_panel_size(shell::PhysicalSize outer, double scale);

// Command bodies.
base::Result<bool> request_ask_close(const shell::App& app, const std::string& caller);
base::Result<bool> complete_ask_close(const shell::App& app, const std::string& caller, std::uint64_t presentation_id);

}  // namespace assistant
