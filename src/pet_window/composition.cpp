#include "pet_window/composition.hpp"

#include "base/log.hpp"
#include "shell/app.hpp"

namespace pet_window {

void schedule_pet_composition_repair(const shell::App& app, const std::string& reason) {
    shell::WeakApp weak(app);
    app.run_on_main_thread([weak, reason] {
        auto live = weak.lock();
        if (!live) return;
        auto pet = live.get_window("pet");
        if (!pet) return;
        if (auto cleared = pet->set_transparent_background(); !cleared) {
            base::log_line("pet-window", "composition repair (" + reason + ") failed: " + cleared.error());
            return;
        }
        (void)pet->redraw();
    });
}

}  // namespace pet_window
