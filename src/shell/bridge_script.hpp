#pragma once
// The script every page of ours gets before its own code runs: `window.__native`,
// the page's only road to the native side.
#include <string_view>

namespace shell {

// The name of the message handler the script posts to.
inline constexpr std::string_view kBridgeHandlerName = "native";

std::string_view bridge_script();

}  // namespace shell
