#pragma once
// Whether the pet the main window expects is really on the desktop: everything
// that decides whether it should show, how far the renderer got with it, and how
// the pet window looks to the desktop. Built afresh for each question.
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace pet_window {

// The record as the page reads it (keys in their fixed order).
base::Result<base::Json> pet_display_state(const shell::App& app, const std::string& pet_id,
                                                  const std::string& asset_state_id);

}  // namespace pet_window
