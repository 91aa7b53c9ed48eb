#pragma once
// Page commands of the core that stand on their own: opening a link in the
// desktop's handler, one diagnostic line about a fusion bubble, the runtime
// environment and the user's input idleness.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/idle_time.hpp"

namespace runtime {
class Runtime;
}
namespace shell {
class App;
}

namespace system_integration {

// Only web and mail addresses: "https://", "http://" or "mailto:" at the start of
// the trimmed text, in any letter case. Others fail with "Unsupported URL scheme: "
// and the trimmed text; a failed hand-over with "Failed to open URL: " and why.
base::Status open_external_url(const shell::App& app, std::string_view url);

// The word that marks the native command layer in the fusion log line.
inline constexpr std::string_view kFusionStage = "native-command";
// Exactly "join" or "timeout": writes "[Pembly][Fusion] stage=native-command
// resolution=<resolution>"; anything else fails and writes nothing.
base::Status log_fusion_bubble_resolution(std::string_view resolution);

// {"architecture", "deviceModel", "logicalCpuCount", "memoryMb", "osName", "osVersion"}
// built directly; the processor count is the set this process may run on.
base::Json desktop_runtime_environment();
// The same record with the system query on the blocking pool. Blocks the calling
// task until it is done; never fails (a pool task that broke is replaced by a
// direct build).
base::Json get_desktop_runtime_environment(runtime::Runtime& runtime);
base::Json get_desktop_runtime_environment(const shell::App& app);

// {"available": bool, "idleMs": milliseconds (at most 4294967295) or null}.
// The idle time comes from the app's platform::IdleClock (managed state); without
// one the time is unavailable.
base::Json get_recent_input_activity(const shell::App& app);

}  // namespace system_integration
