#pragma once
// Handing web addresses from pages to the desktop's default handler. Only the
// addresses a browser or mail program is meant for get through; anything that
// could name a local file or a script is refused before the desktop sees it.
#include <string_view>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace shell {

// "plugin:opener|open_url": {"url": text, "with": ignored}. Answers null once the
// desktop accepted the address, the error text otherwise.
Plugin opener_plugin();

// Accepts absolute http://, https:// (with a host) and mailto: addresses without
// blanks; everything else fails with "Not allowed to open url <url>".
base::Status check_openable_url(std::string_view url);

// The guard every address passes before a desktop handler sees it: UTF-8 without
// control characters, line breaks, backslashes, or characters a reader cannot see
// or that change the reading direction. Visible blanks (a space in a mail
// subject) pass. Fails with "Not allowed to open url <url>".
base::Status check_url_text(std::string_view url);

}  // namespace shell
