#pragma once
// The one word the program sends the web process's extension (memory_extension.cpp).

namespace shell::gtk {

inline constexpr const char* kCollectGarbageMessage = "pembly.collect-garbage";

// Where the extension lies, relative to the program's own folder: beside it in a build
// tree, in the library folder of an installed prefix.
inline constexpr const char* kBuildExtensionFolder = "web-extensions";
inline constexpr const char* kInstalledExtensionFolder = "../lib/pembly-nook/web-extensions";

}  // namespace shell::gtk
