/*
 * Answers a page's questions about the program's identity straight from the application's
 * configuration; the commands ignore their payload and reply before they return.
 */
#include "shell/app_plugin.hpp"

#include "shell/replies.hpp"
#include "shell/command_call.hpp"

namespace shell {
namespace {

void answer_text(const CommandCall& call, const std::string& text) {
    // The text goes out as a JSON string in a successful result, so these commands have no failure
    // answer.
    shell::answer(call.reply, base::Result<base::Json>(base::Json(text)));
}

}  // namespace

Plugin app_plugin() {
    return Plugin{"app",
                  {
                      {"version", [](CommandCall call) { answer_text(call, call.app.config().version); }},
                      {"name", [](CommandCall call) { answer_text(call, call.app.config().product_name); }},
                      {"identifier", [](CommandCall call) { answer_text(call, call.app.config().identifier); }},
                      // The shell is built into the program, so it has the program's version.
                      {"shell_version", [](CommandCall call) { answer_text(call, call.app.config().version); }},
                  }};
}

}  // namespace shell
