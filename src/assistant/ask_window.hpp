#pragma once
// The Ask window: the assistant's chat panel in a transparent, frameless window
// labelled "ask". It is created hidden at start-up and lives until the program
// ends; the main window presents it beside the pet, and every presentation of the
// hidden window gets a new id that ties the page's close hand-shake to it.
#include <cstdint>
#include <optional>
#include <string>

#include "assistant/ask_services.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/window_layout.hpp"
#include "shell/geometry.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace assistant {

// Creates the hidden "ask" window.
base::Status create_ask_window(shell::App& app);

// A close request of the window is kept from closing it and becomes the page's
// close hand-shake instead.
void attach_ask_window_events(shell::App& app);

// The id of the current Ask presentation; 0 while none was issued in this run.
std::uint64_t current_ask_presentation_id(const shell::App& app);
// Issues the next presentation id (at least 1); the counter never goes back.
std::uint64_t issue_ask_presentation_id(const shell::App& app);

// {"presentationId": id, "version": 1}.
base::Json ask_window_presentation(std::uint64_t id);

// Sends "ask://close-requested" to the Ask page with the current presentation, or
// nothing when no presentation was issued in this run.
base::Status emit_ask_close_requested(const shell::App& app);

// Unminimize, show and focus, stopping at the first failure.
base::Status focus_ask_window(const shell::Window& window);

// What the placement beside the pet works from, all physical pixels except the
// default frame (the page's pixels, see ask_page_scale) and the pet layout.
struct AskPlacementInput {
    shell::Monitor display;
    double frame_width = 0;  // the page's pixels
    double frame_height = 0;
    shell::PhysicalPosition pet_position;
    shell::PhysicalSize pet_size;
    pet_window::PetWindowLayout layout;
};

struct AskPlacement {
    shell::PhysicalPosition origin;
    shell::PhysicalSize size;
    AskPetPlacement pet;
};

// The panel's bottom-right corner on the stage square's bottom-right corner, pulled
// into the work area and no larger than it; the centred fallback when the candidate
// misses the work area.
AskPlacement compute_ask_placement(const AskPlacementInput& input);

// The top-left corner of a box of at least 860 x 680 logical pixels centred in the
// work area.
shell::PhysicalPosition centered_ask_fallback_origin(const shell::PhysicalRect& work_area, double scale,
                                                     double default_width, double default_height);

// Command bodies.
base::Result<std::uint64_t> present_ask_window(const shell::App& app, const std::string& caller);
base::Result<std::uint64_t> get_ask_window_presentation_id(const shell::App& app, const std::string& caller);

}  // namespace assistant
