/*
 * Answers four small page commands: opening an external address, logging how a fusion bubble
 * ended, describing the machine and reporting how long the input has been idle. The address opener
 * and the idle clock can be exchanged while the program runs. Both sit behind one mutex, are
 * copied out under it and are called after it is released, so a slow handler does not hold up a
 * setter.
 */
#include "core/small_commands.hpp"

#include <gio/gio.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "shell/opener.hpp"

namespace core {
namespace {

std::mutex installed_mutex;
UrlOpener installed_opener;
std::shared_ptr<platform::IdleClock> installed_idle_clock;

// GIO finds the scheme's handler and starts it with the URL as one argument,
// never through a shell. Web and mail addresses go the same way on this desktop.
base::Status open_with_desktop(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return base::ok();
    std::string text = "no handler accepted the address";
    if (error != nullptr) {
        // The message is copied before g_error_free releases it; the preset text covers a refusal
        // that came without an error.
        text = error->message;
        g_error_free(error);
    }
    return base::fail(std::move(text));
}

UrlOpener current_opener() {
    std::lock_guard guard(installed_mutex);
    // An empty function tests false, which is how installing nullptr brings back the GIO opener.
    return installed_opener ? installed_opener : UrlOpener(open_with_desktop);
}

std::shared_ptr<platform::IdleClock> current_idle_clock() {
    std::lock_guard guard(installed_mutex);
    return installed_idle_clock;
}

// Folds just the text, so the prefix must be given in lower case. The folding covers A to Z alone
// and does not depend on the process locale.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
        return p == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
    });
}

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

std::optional<std::uint64_t> logical_cpu_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Asks for the CPUs this process may run on, not those installed: pinned to 2 of 8, it counts
    // 2. If the call fails, the count is left unknown.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(count);
}

}  // namespace

void set_url_opener(UrlOpener opener) {
    std::lock_guard guard(installed_mutex);
    installed_opener = std::move(opener);
}

void set_idle_clock(std::shared_ptr<platform::IdleClock> clock) {
    std::lock_guard guard(installed_mutex);
    installed_idle_clock = std::move(clock);
}

base::Status open_external_url(const shell::App&, std::string_view url) {
    // The checks, the handler and the error texts share this trimmed copy, so what was checked is
    // what gets opened.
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
    if (auto opened = current_opener()(trimmed); !opened) return base::fail("Failed to open URL: " + opened.error());
    return base::ok();
}

base::Status log_fusion_bubble_resolution(std::string_view resolution) {
    // Just these two fixed words can reach the log line, so a page cannot add text or line breaks
    // of its own.
    if (resolution != "join" && resolution != "timeout") {
        return base::fail("invalid fusion bubble resolution: " + std::string(resolution));
    }
    base::log_raw("[Pembly][Fusion] stage=" + std::string(kFusionStage) + " resolution=" + std::string(resolution));
    return base::ok();
}

base::Json desktop_runtime_environment() {
    base::Json record = base::Json::object();
    record["architecture"] = architecture_name();
    // Values not determined here are sent as null, so the record keeps the same keys on each call.
    record["deviceModel"] = nullptr;
    const auto cpus = logical_cpu_count();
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
    // Leaves the task as the promise's remaining owner. If the pool discards the task without
    // running it, the promise is destroyed unset and get() throws future_error; with a reference
    // kept here, get() would wait forever.
    built.reset();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return desktop_runtime_environment();
    }
}

base::Json get_recent_input_activity() {
    base::Json activity = base::Json::object();
    std::optional<std::uint64_t> idle;
    // A missing clock and a clock that cannot tell both leave idle empty, and the page sees the
    // same unavailable answer.
    if (auto clock = current_idle_clock()) idle = clock->idle_ms();
    activity["available"] = idle.has_value();
    if (idle) {
        // Capped to 32 bits, about 49.7 days: 5000000000 ms is reported as 4294967295.
        activity["idleMs"] = std::min<std::uint64_t>(*idle, std::numeric_limits<std::uint32_t>::max());
    } else {
        activity["idleMs"] = nullptr;
    }
    return activity;
}

}  // namespace core
