#pragma once
// Saving a file the assistant hands the user: the page sends its bytes as base64,
// the desktop's save dialog asks where, and the bytes land there whole.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace shell {
class App;
}

namespace assistant {

// The name the dialog proposes, plain and short whatever the page or the service sent:
// NUL, line breaks and the other control characters, "/", ":", "\" and ill-formed
// UTF-8 become "_"; the marks that turn the text's direction are dropped; a run of dots
// becomes one and leading dots go; white space is trimmed from both ends; a name longer
// than 120 bytes is cut there, keeping its extension; an empty result is "download".
std::string suggested_download_name(const std::string& name);

// Writes `bytes` to a temporary file beside `target` and renames it over the target,
// so a failure leaves an existing file as it was.
base::Status write_download(const std::filesystem::path& target, const std::string& bytes);

// The path the user picks in the save dialog proposing `name`, or nothing when they
// cancelled. The dialog opens in the user's download folder and belongs to the calling
// window (`caller`), so it stays above that window even when the window is kept above
// all others.
base::Result<std::optional<std::filesystem::path>> choose_download_location(const shell::App& app,
                                                                           const std::string& caller,
                                                                           const std::string& name);

// Command body: the saved path, or null when the user cancelled.
base::Result<base::Json> save_assistant_download(const shell::App& app, const std::string& caller,
                                                 const std::string& name, const std::string& data_base64);

}  // namespace assistant
