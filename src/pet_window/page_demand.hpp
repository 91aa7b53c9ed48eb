#pragma once
// When the pet page loads. Everything that page does is about a pet: drawing it, its
// skills, its reminders and wellness invitations (a break is skipped while no pet can
// give it), the bubbles over it. So on a profile with no pet and no account its window
// is made without a page, which costs the page's script heap nothing, and the page
// loads the moment a pet or an account appears (or the window is shown).
namespace core {
struct AppState;
}
namespace shell {
class App;
}

namespace pet_window {

// Whether the pet page has something to do: a local pet, or an account (whose pets
// the page learns and whose media it reconciles).
bool pet_page_wanted(core::AppState& state);

// Loads the pet page when it was held back at start-up and is wanted now; nothing
// otherwise. Any thread.
void load_pet_page_when_wanted(const shell::App& app);

}  // namespace pet_window
