/*
 * Guards the lesson commands by the window that calls and the shape of the correlation id before
 * any state is touched. An acknowledgement is written straight into the open lesson under its
 * lock, while cancelling and closing both hand the id to the tutorial geometry, whose answer is
 * returned as it is.
 */
#include "presentations/skill_tutorial.hpp"

#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "presentations/pet_window_facing.hpp"
#include "shell/app.hpp"

namespace presentations {
namespace {

constexpr const char* kInvalidCorrelation = "invalid skill tutorial correlation id";

}  // namespace

PetTutorialPresentationState& pet_tutorial_presentation(const shell::App& app) {
    return *app.state_or_emplace<PetTutorialPresentationState>();
}

bool valid_correlation_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        // The colon is allowed on top of the usual id characters: "lesson:12" passes, "lesson 12"
        // does not.
        if (!base::is_id_character(c) && c != ':') return false;
    }
    return true;
}

base::Result<bool> acknowledge_pet_skill_tutorial_presentation(const shell::App& app, const shell::Window& caller,
                                                               const std::string& correlation_id) {
    if (caller.label() != "pet") return base::fail("pet tutorial presentation can only be acknowledged by the pet window");
    if (!valid_correlation_id(correlation_id)) return base::fail(kInvalidCorrelation);
    auto current = pet_tutorial_presentation(app).current.lock();
    if (!current) return base::fail(std::string(base::kPoisonedLock));
    // No open lesson and a different lesson both answer false, so a late acknowledgement cannot
    // mark the one that replaced it. The lock is held from this check through the write. Repeating
    // it answers true again.
    if (!**current || (**current)->correlation_id != correlation_id) return false;
    (**current)->acknowledged = true;
    return true;
}

base::Result<bool> cancel_pet_skill_tutorial_presentation(const shell::App& app, const shell::Window& caller,
                                                          const std::string& correlation_id) {
    if (caller.label() != "main") return base::fail("pet tutorial presentation can only be cancelled by the main window");
    if (!valid_correlation_id(correlation_id)) return base::fail(kInvalidCorrelation);
    // Same request as the pet page's close below, but accepted from the main window.
    return skill_tutorial_presentation_state(app, correlation_id);
}

base::Result<bool> set_pet_skill_tutorial_open(const shell::App& app, const shell::Window& caller, bool open,
                                               const std::string& correlation_id) {
    if (caller.label() != "pet") return base::fail("pet tutorial geometry can only be changed by the pet window");
    // `open` can be just false here; a request to open is an error, not a false answer.
    if (open) return base::fail("pet tutorial geometry can only be opened by native presentation");
    if (!valid_correlation_id(correlation_id)) return base::fail(kInvalidCorrelation);
    return skill_tutorial_presentation_state(app, correlation_id);
}

}  // namespace presentations
