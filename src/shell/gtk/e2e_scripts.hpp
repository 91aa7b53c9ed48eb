#pragma once
// Test builds only (the CMake option PEMBLY_E2E_HOOKS, never in a release build): the
// end-to-end harness hands the running program scripts to evaluate in a named page, so
// a test can call commands as that page would before the page that calls them exists.
//
// The harness names a folder in PEMBLY_E2E_SCRIPTS. It drops "<name>.request.json" there
// (written elsewhere and renamed in): {"window": label, "script": the body of an async
// function}. The program takes the request, evaluates the script in that window's page
// and leaves "<name>.result.json": {"ok": the value the script returned, as JSON} or
// {"err": text}. A default build has none of this.
#ifdef PEMBLY_E2E_HOOKS
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace shell::gtk {

// Watches the folder of PEMBLY_E2E_SCRIPTS, when set, for the rest of the run. Main thread.
void start_e2e_script_inbox(const App& app);

// Evaluates `body` as an async function in the page of `window` (a window of this backend);
// `done` gets success and the JSON of the result, or failure and the JSON of the error text.
// A page left unloaded until its window is wanted is loaded first, and the script runs once
// it has loaded.
void evaluate_test_script(NativeWindow& window, const std::string& body,
                          std::function<void(bool ok, std::string json)> done);

}  // namespace shell::gtk
#endif
