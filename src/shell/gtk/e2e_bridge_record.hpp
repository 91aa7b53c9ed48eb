#pragma once
// Test builds only (the CMake option PEMBLY_E2E_HOOKS, never in a release build): with
// PEMBLY_E2E_RECORD_BRIDGE naming a file, every message a page sends over the bridge is
// appended to it with the answer it got, one "<window label>\t<message>\t<answer>" line
// each (the answer empty when it was "done", "!" and the text when it was an error).
// The cold-start benchmark's like-for-like window answers its page from such a record,
// so it is held to the very answers the program gives. The file holds payloads: it is
// for a profile made up for the run, never a user's.
#ifdef PEMBLY_E2E_HOOKS
#include <string>
#include <string_view>

namespace shell::gtk {

bool recording_bridge();
void record_bridge_message(std::string_view label, std::string_view message, bool error, std::string_view answer);

}  // namespace shell::gtk
#endif
