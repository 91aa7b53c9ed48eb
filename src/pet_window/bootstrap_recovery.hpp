#pragma once
// Reloading a pet page that never started: the main window asks for a one-time
// ticket (not sooner than 15 s after the page began to load) and redeems it
// within 5 s if nothing changed meanwhile. At most one reload per run.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace pet_window {

base::Result<base::Json> prepare_pet_bootstrap_recovery(const shell::App& app, const std::string& caller,
                                                        const std::string& account_key, const std::string& pet_id,
                                                        const std::string& asset_state_id);
base::Result<bool> recover_pet_bootstrap(const shell::App& app, const std::string& caller, std::uint64_t ticket,
                                         const std::string& account_key, const std::string& pet_id,
                                         const std::string& asset_state_id);

}  // namespace pet_window
