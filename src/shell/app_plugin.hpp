#pragma once
// "plugin:app|…": what the program is — its name, identifier and version.
#include "shell/app.hpp"

namespace shell {

Plugin app_plugin();

}  // namespace shell
