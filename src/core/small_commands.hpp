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

namespace runtime {
class Runtime;
}
namespace shell {
class App;
}

namespace platform {

// How long the user has not touched keyboard or mouse. Reading it from the X
// server belongs to the platform's pointer and idle services; until one is
// installed the time is unavailable.
class IdleClock {
public:
    virtual ~IdleClock() = default;
    // Milliseconds since the last input, or nothing when the system cannot tell.
    virtual std::optional<std::uint64_t> idle_ms() = 0;
};

}  // namespace platform

namespace core {

// Hands a URL to the desktop's default handler; the error is the system's text.
using UrlOpener = std::function<base::Status(const std::string& url)>;

// Installs the opener every later call uses; nullptr goes back to GIO's default
// handler for the URL's scheme.
void set_url_opener(UrlOpener opener);
// Installs the idle clock; nullptr goes back to one that answers unavailable.
void set_idle_clock(std::shared_ptr<platform::IdleClock> clock);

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

// {"available": bool, "idleMs": milliseconds (at most 4294967295) or null}.
base::Json get_recent_input_activity();

}  // namespace core
