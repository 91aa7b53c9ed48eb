/*
 * Decides from the local pets and the cached account whether the pet page has work, and lets go of
 * a page that was held back, so that a hold ends in at most one load.
 */
#include "pet_window/page_demand.hpp"

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/private/state.hpp"
#include "shell/app.hpp"

namespace pet_window {

bool pet_page_wanted(core::AppState& state) {
    {
        auto settings = state.settings.lock();
        // A poisoned record tells nothing: the page loads rather than stay away for good.
        if (!settings || !(*settings)->pets.empty()) return true;
    }
    auto account = state.account_pet_cache.lock();
    return !account || (*account)->has_value();
}

void load_pet_page_when_wanted(const shell::App& app) {
    auto pet = pet_window_state(app);
    auto state = app.try_state<core::AppState>();
    if (!pet || !state || !pet->page_held.load() || !pet_page_wanted(*state)) return;
    // The first read is only a cheap filter. Two threads can both pass it, and the exchange lets
    // just one of them go on to load.
    if (!pet->page_held.exchange(false)) return;
    auto window = app.get_window("pet");
    if (!window) return;
    base::log_line("pet-window", "a pet or an account appeared: the pet page loads");
    if (auto loaded = window->load_waiting_page(); !loaded) {
        base::log_line("pet-window", "failed to load the pet page: " + loaded.error());
    }
}

}  // namespace pet_window
