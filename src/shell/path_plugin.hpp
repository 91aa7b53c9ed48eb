#pragma once
// "plugin:path|resolve_directory": the program's folders by name, optionally with a
// relative path inside them. The names: "resource" (the files shipped beside the
// program), "appData" (the user's data), "appCache" (data the program can rebuild),
// "home".
#include "shell/app.hpp"

namespace shell {

Plugin path_plugin();

}  // namespace shell
