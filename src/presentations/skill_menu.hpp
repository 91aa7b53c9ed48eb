#pragma once
// The pet page's Skill menu and Skill cursor: both change what the transparent pet
// window catches (the whole surface while the menu is open; mouse input while a
// cursor is in force). The native window work is the pet window's: the claim of
// its frame and the menu switch.
#include <cstdint>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace presentations {

// The highest cursor generation accepted so far (managed state).
struct SkillCursorState {
    base::Guarded<std::uint64_t> generation;
};

base::Result<base::Json> set_pet_skill_menu_open(const shell::App& app, const shell::Window& caller, bool open,
                                                 std::optional<std::uint64_t> layout_generation,
                                                 std::optional<std::string> trace_id);
base::Result<bool> set_pet_skill_cursor(const shell::App& app, const shell::Window& caller, std::uint64_t generation,
                                        std::optional<std::string> kind);

}  // namespace presentations
