#pragma once
// What the program and the web process's extension (memory_extension.cpp) say to each other.

namespace shell::gtk {

// Asks for a collection; the answer carries "(sx)": the collector that ran, and how long
// the pages' main thread was held, in microseconds.
inline constexpr const char* kCollectGarbageMessage = "pembly.collect-garbage";

// The collector the program asks the extension to use, given as the extension's
// initialization data (a string).
// kFullCollector: a full collection at once, on the engine's debugging entry.
// kPublicCollector: the engine's public call, which brings forward the full collection
// the engine schedules itself.
inline constexpr const char* kFullCollector = "full";
inline constexpr const char* kPublicCollector = "public";

// The one module the program lets the engine load, and where it lies relative to the
// program's own folder: in the library folder of an installed prefix, beside the program
// in a build tree.
inline constexpr const char* kExtensionModuleName = "libpembly-web-memory.so";
inline constexpr const char* kInstalledExtensionFolder = "../lib/pembly-nook/web-extensions";
inline constexpr const char* kBuildExtensionFolder = "web-extensions";

}  // namespace shell::gtk
