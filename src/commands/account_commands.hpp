#pragma once
// Page commands of sign-in and the account: Google, Apple and Facebook sign-in
// through the system browser, cancelling the other pending sign-ins, and purging
// an account's local data. Only the main window may call them.
#include "shell/command_call.hpp"

namespace commands {

void cancel_other_oauth_polls_adapter(shell::CommandCall call);
void purge_account_local_data_adapter(shell::CommandCall call);
void start_google_oauth_adapter(shell::CommandCall call);
void start_apple_oauth_adapter(shell::CommandCall call);
void start_facebook_oauth_adapter(shell::CommandCall call);

}  // namespace commands
