/*
 * Holds the rules by which the overlay's record changes and is read. The functions that take the
 * record by reference lock nothing, so their caller must hold its lock. emit_screensaver_state and
 * get_screensaver_state find the record through the app and lock it themselves.
 */
#include "presentations/overlay_state.hpp"

#include "shell/app.hpp"

namespace presentations {

base::Json overlay_state_json(const FullscreenOverlayState& state) {
    base::Json json = base::Json::object();
    json["description"] = state.description;
    // The key stays present as null when there is no event id.
    json["eventId"] = state.event_id ? base::Json(*state.event_id) : base::Json(nullptr);
    json["isShowing"] = state.is_showing;
    json["durationSeconds"] = state.duration_seconds;
    json["endsAtMs"] = state.ends_at_ms;
    json["mode"] = state.mode;
    json["petId"] = state.pet_id;
    json["title"] = state.title;
    json["generation"] = state.generation;
    json["videoPaths"] = state.video_paths;
    json["screensaverPresentationStarted"] = state.screensaver_presentation_started;
    json["screensaverPresented"] = state.screensaver_presented;
    json["screensaverPetRetired"] = state.screensaver_pet_retired;
    json["wellnessPresentationReleased"] = state.wellness_presentation_released;
    json["wellnessPresentationStarted"] = state.wellness_presentation_started;
    json["wellnessPresented"] = state.wellness_presented;
    return json;
}

// Once the largest value is reached, successive presentations share it, and the fence has to tell
// them apart.
std::uint64_t next_generation(std::uint64_t generation) {
    return generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
}

std::uint64_t bump_fence(FullscreenOverlayState& state) {
    // Skipping 0 at the wrap keeps it free to mean "no ticket", as in a refused OverlayChange.
    state.fence = state.fence == std::numeric_limits<std::uint64_t>::max() ? 1 : state.fence + 1;
    return state.fence;
}

std::uint64_t presentation_end_ms(std::uint64_t now_ms) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Compares before adding, because the unsigned sum would wrap to a time long past. A start at
    // 1000 ends at 31000; a start 10 ms below the largest value ends at that value.
    return now_ms > kMax - kPresentationMs ? kMax : now_ms + kPresentationMs;
}

// Title and description are left as they are, so text for the new presentation has to be set
// separately.
std::uint64_t begin_presentation(FullscreenOverlayState& state, std::string_view mode, std::uint64_t now_ms) {
    state.is_showing = true;
    state.duration_seconds = kPresentationSeconds;
    state.ends_at_ms = presentation_end_ms(now_ms);
    state.mode = std::string(mode);
    state.event_id.reset();
    state.pet_id.clear();
    state.video_paths.clear();
    state.screensaver_presentation_started = false;
    state.screensaver_presented = false;
    state.screensaver_pet_retired = false;
    state.wellness_presentation_released = false;
    state.wellness_presentation_started = false;
    state.wellness_presented = false;
    state.generation = next_generation(state.generation);
    // Outdates each ticket drawn before, even where the generation is held at its top.
    bump_fence(state);
    return state.generation;
}

bool wellness_generation_closed(const FullscreenOverlayState& state, std::uint64_t generation) {
    return state.generation == generation && !state.is_showing;
}

void clear_wellness_pet_retired(FullscreenOverlayState& state, std::uint64_t generation) {
    // The generation check keeps a late call from touching a newer presentation, and the mode
    // check spares a preview's mark. presentation_holds_pet reads this mark, so clearing it lifts
    // the overlay's hold on the pet.
    if (state.generation == generation && state.is_wellness()) state.screensaver_pet_retired = false;
}

void emit_screensaver_state(const shell::App& app) {
    FullscreenOverlayState snapshot;
    if (auto overlay = app.try_state<FullscreenOverlay>()) {
        // The copy is made under a lock that ends with this statement, so the emission below runs
        // without it.
        if (auto record = overlay->state.lock()) snapshot = **record;
    }
    (void)app.emit(kScreensaverStateEvent, overlay_state_json(snapshot));
}

base::Result<base::Json> get_screensaver_state(const shell::App& app) {
    auto overlay = app.try_state<FullscreenOverlay>();
    // A missing overlay answers with the same message as a poisoned lock.
    if (!overlay) return base::fail("screensaver lock poisoned");
    auto record = overlay->state.lock();
    if (!record) return base::fail("screensaver lock poisoned");
    return overlay_state_json(**record);
}

}  // namespace presentations
