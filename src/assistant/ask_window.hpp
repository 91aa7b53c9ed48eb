#pragma once
// The Ask window's creation, its close request and the presentation counter that
// tells the page which presentation a close refers to.
#include <cstdint>

#include "base/result.hpp"

namespace shell {
class App;
}

namespace assistant {

// Creates the hidden "ask" window.
base::Status create_ask_window(shell::App& app);

// A close request of the window is kept from closing it and becomes the page's
// close hand-shake instead.
void attach_ask_window_events(shell::App& app);

// The id of the current Ask presentation; 0 while none was issued in this run.
std::uint64_t current_ask_presentation_id(const shell::App& app);
// Issues the next presentation id (at least 1).
std::uint64_t issue_ask_presentation_id(const shell::App& app);

// Sends "ask://close-requested" to the Ask page with the current presentation, or
// nothing when no presentation was issued in this run.
base::Status emit_ask_close_requested(shell::App& app);

}  // namespace assistant
