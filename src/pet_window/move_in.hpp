#pragma once
// The move-in target: while the main window presents a pet moving in, that pet is
// held off the desktop. The main page holds and releases it by request id (a newer
// hold wins, a stale release is ignored); the pet page hears every change.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "pet_window/shared_state.hpp"

namespace shell {
class App;
}

namespace pet_window {

base::Json move_in_target_json(const std::optional<PetMoveInTarget>& target);

// Whether the slot changed. Only the main window may set it.
base::Result<bool> set_pet_move_in_target(const shell::App& app, const std::string& caller,
                                          std::optional<std::string> pet_id, std::uint64_t request_id);
// The stored target or null, for the main and pet windows.
base::Result<base::Json> get_pet_move_in_target(const shell::App& app, const std::string& caller);

}  // namespace pet_window
