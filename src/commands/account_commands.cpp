/*
 * Connects page calls to the sign-in and purge functions. Each adapter reads its inputs, then
 * refuses windows other than "main", and only then acts, so a bad argument is answered before a
 * wrong window is. Cancelling and purging run before their adapter returns, while the three
 * sign-ins move to the blocking pool with copies of what they need.
 */
#include "commands/account_commands.hpp"

#include "account/account_state.hpp"
#include "account/purge.hpp"
#include "account/sign_in.hpp"
#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "runtime/runtime.hpp"

namespace commands {
namespace {

// Sign-in hands out credentials and the purge deletes data: only the main page
// (the account screen) may ask, never a report, the Ask page or the pet.
bool refuse_unless_main(const shell::CommandCall& call, std::string_view command) {
    // A true result means the refusal has already been sent, so the caller must return without
    // replying again.
    if (call.window_label == "main") return false;
    call.reply.send(error_reply(std::string(command) + " is not available to this window"));
    return true;
}

using Flow = base::Result<base::Json> (*)(const account::SignInEnvironment&, std::string_view);

// The sign-in waits for the browser for up to three minutes: it runs on the
// blocking pool, never on a worker, and answers from there.
void start_service_sign_in(shell::CommandCall call, std::string_view command, Flow flow) {
    auto state = read_state<account::SignInState>({command, "state", call});
    // The trailing `, void()` makes the expression void whatever `send` returns, so a void
    // function can return it.
    if (!state) return call.reply.send(error_reply(state.error())), void();
    auto base_url = read_record<std::string>({command, "config", call}, account::service_oauth_config_value);
    if (!base_url) return call.reply.send(error_reply(base_url.error())), void();
    if (refuse_unless_main(call, command)) return;
    auto environment = account::sign_in_environment(call.app, **state);
    // The task outlives this function and its `call`, so it captures the reply channel, the inputs
    // and the state pointer by value. `command` is not captured: it is needed only for the errors
    // sent before this point.
    call.app.runtime().spawn_blocking([reply = call.reply, environment, flow, state = *state, url = *base_url] {
        answer(reply, flow(environment, url));
    });
}

}  // namespace

void cancel_other_oauth_polls_adapter(shell::CommandCall call) {
    auto state = read_state<account::SignInState>({"cancel_other_oauth_polls", "state", call});
    if (!state) return call.reply.send(error_reply(state.error())), void();
    auto provider = read_text({"cancel_other_oauth_polls", "provider", call});
    if (!provider) return call.reply.send(error_reply(provider.error())), void();
    // Refusing before the registry is touched means a call from another window cancels nothing.
    if (refuse_unless_main(call, "cancel_other_oauth_polls")) return;
    answer(call.reply, (*state)->registry().cancel_others(*provider));
}

void purge_account_local_data_adapter(shell::CommandCall call) {
    auto uid = read_text({"purge_account_local_data", "uid", call});
    if (!uid) return call.reply.send(error_reply(uid.error())), void();
    if (refuse_unless_main(call, "purge_account_local_data")) return;
    // The purge runs on the calling thread, and its result becomes the reply.
    answer(call.reply, account::purge_account_local_data(call.app, *uid));
}

// Google's flow takes a whole config record where Flow takes a single text, so this adapter
// repeats the steps of start_service_sign_in instead of calling it.
void start_google_oauth_adapter(shell::CommandCall call) {
    auto state = read_state<account::SignInState>({"start_google_oauth", "state", call});
    if (!state) return call.reply.send(error_reply(state.error())), void();
    auto config = read_record<account::GoogleOAuthConfig>({"start_google_oauth", "config", call},
                                                          account::google_oauth_config_value);
    if (!config) return call.reply.send(error_reply(config.error())), void();
    if (refuse_unless_main(call, "start_google_oauth")) return;
    auto environment = account::sign_in_environment(call.app, **state);
    call.app.runtime().spawn_blocking([reply = call.reply, environment, state = *state, config = *config] {
        answer(reply, account::run_google_sign_in(environment, config));
    });
}

// Differs from the Facebook adapter only in the command name and the flow it passes.
void start_apple_oauth_adapter(shell::CommandCall call) {
    start_service_sign_in(std::move(call), "start_apple_oauth", account::run_apple_sign_in);
}

void start_facebook_oauth_adapter(shell::CommandCall call) {
    start_service_sign_in(std::move(call), "start_facebook_oauth", account::run_facebook_sign_in);
}

}  // namespace commands
