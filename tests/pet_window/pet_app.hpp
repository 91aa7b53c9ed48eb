#pragma once
// A bare application on the simulated desktop with the pet window's state and a
// transparent "pet" window, for the pet window's bodies. The loop never runs, so
// bodies run on the test's thread as they would on the main thread.
#include <memory>

#include "core/app_state.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/pet_window_facing.hpp"
#include "support/bare_app.hpp"
#include "support/temp_home.hpp"

namespace testing_support {

struct PetApp {
    explicit PetApp(core::Settings settings = {}, bool with_window = true) {
        app.manage(std::make_shared<core::AppState>(std::move(settings)));
        app.manage(std::make_shared<pet_window::PetWindowState>());
        app.manage(std::make_shared<presentations::FullscreenOverlay>());
        presentations::install_pet_window_facing(app);
        if (with_window) {
            shell::WindowDescription pet;
            pet.label = "pet";
            pet.url = "index.html?pet";
            pet.size = {408, 632};
            pet.position = shell::PhysicalPosition{1000, 500};
            pet.visible = false;
            pet.transparent = true;
            pet.decorations = false;
            pet.always_on_top = true;
            (void)app.create_window(pet);
        }
    }

    core::AppState& state() const { return *app.try_state<core::AppState>(); }
    pet_window::PetWindowState& pet() const { return *app.try_state<pet_window::PetWindowState>(); }
    std::optional<shell::headless::WindowSnapshot> window() const { return bare.backend->window_snapshot("pet"); }

    TempHome home;
    BareApp bare;
    shell::App& app = bare.app;
};

}  // namespace testing_support
