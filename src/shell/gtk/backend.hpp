#pragma once
// The real desktop: GTK 3 windows holding WebKitGTK web views on X11.
// Only this folder includes GTK and WebKit headers.
#include <memory>
#include <string>

#include "shell/backend.hpp"

namespace shell {
class AssetSource;
struct LocalFileScope;
}

namespace shell::gtk {

// Initialises GTK; fails when no display can be opened. `content_security_policy` goes
// with every page served from `assets`, `report_page_policy` (when set) with the
// report window's page instead.
base::Result<std::shared_ptr<Backend>> create_backend(const AssetSource& assets, LocalFileScope local_files,
                                                      std::string content_security_policy = {},
                                                      std::string report_page_policy = {});

}  // namespace shell::gtk
