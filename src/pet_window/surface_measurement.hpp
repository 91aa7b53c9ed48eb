#pragma once
// Reads the pet window as it stands: its client area, the page view inside it,
// the input region it has and the one it should have. The evidence builder sets
// the pet page's probe against such a reading. Neither changes the window.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/surface_evidence.hpp"
#include "pet_window/surface_probe.hpp"
#include "shell/window.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The window measured with the two presentation flags; nothing when its frame,
// scale or the pet scale cannot be read.
std::optional<PetSurfaceGeometry> measure_pet_surface_geometry(const shell::App& app, const shell::Window& window,
                                                               bool skill_menu_open, bool tutorial_region);

// The renderer's target and presented reports both name exactly this identity.
bool renderer_identity_matches(const shell::App& app, const PetRendererReport& identity);

// Whether `observed_at_ms` <= now < `observed_at_ms` + 5000.
bool probe_is_fresh(std::uint64_t observed_at_ms, std::uint64_t now_ms);

// The probe against the window now: nothing when the probe no longer applies or
// the window cannot be measured; an error when the measurement lacks a client
// size or the desktop cannot list what it must.
base::Result<std::optional<PetSurfaceEvidence>> build_pet_surface_evidence(const shell::App& app,
                                                                           const shell::Window& window,
                                                                           const Probe& probe,
                                                                           const PetRendererReport& identity);

}  // namespace pet_window
