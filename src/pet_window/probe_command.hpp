#pragma once
// The pet page's surface probe: the page reports what it drew, the window is
// measured against it while no other owner may change the frame, the main window
// hears the evidence, and a web view or region found wrong asks for a display
// recovery. The probe repairs nothing itself. The geometry diagnostics of the
// probe and of the display recovery share one emitter with a lifetime cap.
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/surface_evidence.hpp"
#include "pet_window/surface_probe.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// At most this many geometry diagnostics reach the main window in one run.
inline constexpr std::uint64_t kGeometryDiagnosticLimit = 20;

// Runs on the runtime. True: measured and reported; false: not now (stale, another
// pet, hidden, or the window busy), the page may try again.
base::Result<bool> probe_pet_surface_geometry(const shell::App& app, const shell::Window& caller, Probe probe);

// Reports a display recovery's outcome with its measurements before and after.
void record_pet_surface_probe(const shell::App& app, const std::string& reason, const std::string& outcome,
                              const std::optional<base::Json>& before, const std::optional<base::Json>& after);

// Sends "pet-display://geometry-diagnostic" to the main window while the cap allows.
void emit_geometry_diagnostic(const shell::App& app, const base::Json& diagnostic);

}  // namespace pet_window
