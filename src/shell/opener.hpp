#pragma once
// Handing web addresses from pages to the desktop's default handler. Only the
// addresses a browser or mail program is meant for get through; anything that
// could name a local file or a script is refused before the desktop sees it.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace shell {

// "plugin:opener|open_url": {"url": text, "with": ignored}. Answers null once the
// desktop accepted the address, the error text otherwise.
Plugin opener_plugin();

// Where addresses go instead of the desktop's handler (managed state): the simulated
// desktop records them, tests answer what they like.
struct UrlHandler {
    std::function<base::Status(const std::string& url)> open;
};

// Hands the address to the app's UrlHandler when one is managed, else to the
// desktop's default handler for its scheme. The error is the handler's own text.
base::Status open_on_desktop(const App& app, const std::string& url);

// Accepts absolute http://, https:// (with a host) and mailto: addresses without
// blanks; everything else fails with "Not allowed to open url <url>".
base::Status check_openable_url(std::string_view url);

// The guard every address passes before a desktop handler sees it: UTF-8 without
// control characters, line breaks, backslashes, or characters a reader cannot see
// or that change the reading direction. Visible blanks (a space in a mail
// subject) pass. Fails with "Not allowed to open url <url>".
base::Status check_url_text(std::string_view url);

}  // namespace shell
