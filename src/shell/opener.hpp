#pragma once
// Handing web addresses from pages to the desktop's default handler. Only the
// addresses a browser or mail program is meant for get through; anything that
// could name a local file or a script is refused before the desktop sees it.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace shell {

// "plugin:opener|open_url": {"url": text, "with": ignored}. Answers null once the
// desktop accepted the address, the error text otherwise.
Plugin opener_plugin();

// Hands an address to the desktop's default handler for its scheme (GIO, no
// shell); the error is the desktop's text. Callers check the address first.
base::Status open_with_default_handler(const std::string& url);

// Accepts absolute http://, https:// (with a host) and mailto: addresses;
// everything else fails with "Not allowed to open url <url>".
base::Status check_openable_url(std::string_view url);

}  // namespace shell
