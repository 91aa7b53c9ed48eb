#pragma once
// Saving an answer too long for one page message: the page opens a save (the dialog asks
// where), appends the answer's text in pieces of a bounded size, then commits it, which
// puts the whole file in the place the user chose at once. Each open save is a resource
// of the window that opened it: no other window reaches it, and one given up, or left
// open when the program ends, leaves no file behind.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace assistant {

// Command bodies. Begin answers the save's number, or null when the user cancelled.
base::Result<base::Json> begin_assistant_answer_save(const shell::App& app, const std::string& caller,
                                                     const std::string& name);
// `text` is written as UTF-8 after what came before.
base::Status append_assistant_answer_save(const shell::App& app, const std::string& caller, std::uint32_t save,
                                          const std::string& text);
// Answers the saved path. A save that failed is over: its number is no longer known.
base::Result<base::Json> commit_assistant_answer_save(const shell::App& app, const std::string& caller,
                                                      std::uint32_t save);
// Gives the save up; the place chosen keeps what it had.
base::Status abandon_assistant_answer_save(const shell::App& app, const std::string& caller, std::uint32_t save);

}  // namespace assistant
