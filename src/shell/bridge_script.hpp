#pragma once
// The scripts every page of ours gets before its own code runs, built from web/src/bridge/
// with the pages and embedded in the program (the build generates their definitions).
// The native message handler lives in a script world of our own that the page's scripts,
// and every frame inside the page, cannot see; only the top document of our origin gets
// a relay in that world. The page's half, `window.__native` (the page's only road to the
// native side), talks to the relay through events on the top document, which no other
// frame can reach.
#include <string_view>

namespace shell {

// The name of the message handler the relay posts to (BRIDGE_HANDLER in the scripts).
inline constexpr std::string_view kBridgeHandlerName = "native";
// The message handler the paint probe posts to (PAINTED_HANDLER in the scripts).
inline constexpr std::string_view kPaintedHandlerName = "painted";
// The script world the handlers, the relay and the paint probe live in.
inline constexpr std::string_view kBridgeWorldName = "pembly-bridge";

// The page's half, run in the page's own world: `window.__native`.
std::string_view bridge_script();
// The relay, run in the bridge world: passes the page's calls to the handler.
std::string_view bridge_relay_script();
// Run in the bridge world: says once the page has marked "view-painted" on its timeline.
std::string_view paint_probe_script();

}  // namespace shell
