#pragma once
// Sign-in and the account: Google, Apple and Facebook sign-in through the system
// browser, cancelling the other pending sign-ins, and purging an account's local
// data, and keeping the sign-in's renewal token in the desktop's keyring. The bodies
// refuse every window but "main".
#include <array>

#include "account/account_state.hpp"
#include "account/purge.hpp"
#include "account/session_secret.hpp"
#include "account/sign_in.hpp"
#include "commands/command_row.hpp"

namespace commands {

inline constexpr std::array kAccountCommandRows = {
    sync_row<"cancel_other_oauth_polls", account::cancel_other_oauth_polls, in::CallerLabel,
             in::State<account::SignInState>, in::Text<"provider">>(),
    // The keyring may wait on the desktop (an unlock prompt): never on a worker.
    blocking_row<"delete_session_secret", account::delete_session_secret, in::App, in::CallerLabel, in::Text<"uid">>(),
    sync_row<"purge_account_local_data", account::purge_account_local_data, in::App, in::CallerLabel,
             in::Text<"uid">>(),
    blocking_row<"read_session_secret", account::read_session_secret, in::App, in::CallerLabel, in::Text<"uid">>(),
    // A sign-in waits for the browser for up to three minutes: never on a worker.
    blocking_row<"start_apple_oauth", account::start_apple_oauth, in::App, in::CallerLabel,
                 in::State<account::SignInState>, in::Record<"config", account::service_oauth_config_value>>(),
    blocking_row<"start_facebook_oauth", account::start_facebook_oauth, in::App, in::CallerLabel,
                 in::State<account::SignInState>, in::Record<"config", account::service_oauth_config_value>>(),
    blocking_row<"start_google_oauth", account::start_google_oauth, in::App, in::CallerLabel,
                 in::State<account::SignInState>, in::Record<"config", account::google_oauth_config_value>>(),
    blocking_row<"store_session_secret", account::store_session_secret, in::App, in::CallerLabel, in::Text<"uid">,
                 in::Text<"secret">>(),
};

}  // namespace commands
