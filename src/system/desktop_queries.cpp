/*
 * Serves four independent page commands: opening a link, logging a bubble's outcome, describing
 * the runtime and reporting input idleness. The first two check their text before acting and fail
 * with a message. The last two return a JSON record in which an unknown value is null, so the keys
 * stay the same whatever could be found out.
 */
#include "system/desktop_queries.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <limits>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/processors.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

namespace system_integration {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::same_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Fixed when the program is built, so a 32-bit x86 build reports "x86" even on a 64-bit machine.
constexpr std::string_view architecture_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

}  // namespace

base::Status open_external_url(const shell::App& app, std::string_view url) {
    const std::string trimmed(base::trim_unicode_space(url));
    constexpr std::array<std::string_view, 3> kAccepted{"https://", "http://", "mailto:"};
    const bool accepted = std::any_of(kAccepted.begin(), kAccepted.end(), [&](std::string_view prefix) {
        return starts_with_ignoring_case(trimmed, prefix);
    });
    if (!accepted) return base::fail("Unsupported URL scheme: " + trimmed);
    // Nothing that hides characters, breaks a line or turns into a slash reaches
    // the desktop's handlers; blanks (a space in a mail subject) are the handler's to read.
    if (auto allowed = shell::check_url_text(trimmed); !allowed) {
        return base::fail("Failed to open URL: " + allowed.error());
    }
    if (auto opened = shell::open_on_desktop(app, trimmed); !opened) return base::fail("Failed to open URL: " + opened.error());
    return base::ok();
}

base::Status log_fusion_bubble_resolution(std::string_view resolution) {
    // Matching the exact words keeps any other text from the page out of the log.
    if (resolution != "join" && resolution != "timeout") {
        return base::fail("invalid fusion bubble resolution: " + std::string(resolution));
    }
    base::log_raw("[Pembly][Fusion] stage=" + std::string(kFusionStage) + " resolution=" + std::string(resolution));
    return base::ok();
}

base::Json desktop_runtime_environment() {
    base::Json record = base::Json::object();
    record["architecture"] = architecture_name();
    record["deviceModel"] = nullptr;
    const auto cpus = platform::usable_processor_count();
    record["logicalCpuCount"] = cpus ? base::Json(*cpus) : base::Json(nullptr);
    record["memoryMb"] = nullptr;
    record["osName"] = "linux";
    record["osVersion"] = nullptr;
    return record;
}

base::Json get_desktop_runtime_environment(runtime::Runtime& runtime) {
    auto built = std::make_shared<std::promise<base::Json>>();
    auto answer = built->get_future();
    runtime.spawn_blocking([built] { built->set_value(desktop_runtime_environment()); });
    // Leaves the task as the only owner of the promise. If the pool drops the task without running
    // it, the promise dies unfulfilled and get() throws future_error; a reference kept here would
    // make get() wait forever.
    built.reset();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return desktop_runtime_environment();
    }
}

base::Json get_recent_input_activity(const shell::App& app) {
    base::Json activity = base::Json::object();
    std::optional<std::uint64_t> idle;
    if (auto clock = app.try_state<platform::IdleClock>()) idle = clock->idle_ms();
    activity["available"] = idle.has_value();
    if (idle) {
        // Caps the value to 32 bits: 5000000000 ms becomes 4294967295, about 49.7 days.
        activity["idleMs"] = std::min<std::uint64_t>(*idle, std::numeric_limits<std::uint32_t>::max());
    } else {
        activity["idleMs"] = nullptr;
    }
    return activity;
}

base::Json get_desktop_runtime_environment(const shell::App& app) { return get_desktop_runtime_environment(app.runtime()); }

}  // namespace system_integration
