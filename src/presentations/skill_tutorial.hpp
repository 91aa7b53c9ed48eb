#pragma once
// The skill tutorial's pet-side commands: the pet page confirms the lesson it was
// sent, the main page cancels it, and the pet page asks for the compact pet window
// back. Each names the lesson by its correlation id; a lesson that is not the one
// open answers false and changes nothing.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "runtime/async_lock.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

// Who may hand the desktop over to the pet for a lesson: the same pet, account,
// main window presentation and lesson generation, once.
struct SkillTutorialHandoff {
    std::string pet_id;
    std::optional<std::string> account_uid;
    std::uint64_t main_presentation_id = 0;
    std::uint64_t tutorial_generation = 0;
    bool main_hidden = false;
};

// The lesson the pet window is open for.
struct PetTutorialPresentation {
    std::string correlation_id;
    std::optional<SkillTutorialHandoff> handoff;
    bool acknowledged = false;
};

// The tutorial presentation lock around the open lesson (managed state).
struct PetTutorialPresentationState {
    base::Guarded<std::optional<PetTutorialPresentation>> current;
    // Held by one presenting request from its first look at the account until it
    // answers; the others wait their turn in the order they came.
    runtime::AsyncLock skill_tutorial_lock;
    // The generation of the newest presenting request: each raises it on the main
    // thread before it waits for its turn, and every step of an older one, on any
    // thread, finds it moved on and stops. Atomic: a number alone, read without a lock.
    std::atomic<std::uint64_t> generation_counter{0};
};

PetTutorialPresentationState& pet_tutorial_presentation(const shell::App& app);

// 1 to 128 bytes of ASCII letters, digits, "-", ":" and "_".
bool valid_correlation_id(std::string_view id);

base::Result<bool> acknowledge_pet_skill_tutorial_presentation(const shell::App& app, const shell::Window& caller,
                                                               const std::string& correlation_id);
base::Result<bool> cancel_pet_skill_tutorial_presentation(const shell::App& app, const shell::Window& caller,
                                                          const std::string& correlation_id);
base::Result<bool> set_pet_skill_tutorial_open(const shell::App& app, const shell::Window& caller, bool open,
                                               const std::string& correlation_id);

}  // namespace presentations
