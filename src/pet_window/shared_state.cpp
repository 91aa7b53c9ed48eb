#include "pet_window/shared_state.hpp"

#include "shell/app.hpp"

namespace pet_window {

void merge_geometry_request(PetGeometryRequest& pending, const PetGeometryRequest& incoming) {
    pending.restore_visibility = pending.restore_visibility || incoming.restore_visibility;
    if (!pending.mode) pending.mode = incoming.mode;
}

PetWindowFlags& pet_window_flags(const shell::App& app) { return *app.state_or_emplace<PetWindowFlags>(); }

std::shared_ptr<PetWindowState> pet_window_state(const shell::App& app) { return app.try_state<PetWindowState>(); }

bool is_pet_display_recovery_active(const shell::App& app) {
    auto state = pet_window_state(app);
    if (!state) return false;
    auto recovery = state->display_recovery.lock();
    return !recovery || (*recovery)->recovering;
}

void request_pet_display_recovery(const shell::App& app, const std::string& reason) {
    auto state = pet_window_state(app);
    if (!state) return;
    const auto sequence = state->display_change_sequence.fetch_add(1) + 1;
    raise_to(state->latest_requested_display_change, sequence);
    std::function<void(const shell::App&, const std::string&, std::uint64_t)> start;
    {
        auto starter = state->display_recovery_starter.lock_ignoring_poison();
        start = *starter;
    }
    if (start) return start(app, reason, sequence);
    // Nothing to recover with: the request is complete as soon as it is made.
    auto expected = sequence;
    state->latest_requested_display_change.compare_exchange_strong(expected, 0);
}

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    auto seen = value.load();
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate)) {
    }
}

}  // namespace pet_window
