#pragma once
// What the program does when its pages' web process dies, from how often it has died.
// A process that dies as it starts (a broken module in the extension folder, say) would
// otherwise be restarted for ever, as fast as it dies.
#include <cstdint>
#include <deque>

namespace shell::gtk {

enum class AfterCrash {
    Reload,
    // Reload, with the web processes started from now on loading no extension.
    ReloadWithoutExtension,
    // Reload no more; tell the user.
    GiveUp,
};

inline constexpr std::int64_t kCrashWindowUs = 60'000'000;
// Deaths within the window that are still reloaded; one more and the pages stay down.
inline constexpr std::size_t kReloadsPerWindow = 3;
// From the second death within the window the extension is left out.
inline constexpr std::size_t kCrashesBeforeLeavingExtensionOut = 2;

// Notes a death at `now` (microseconds, monotonic) in `deaths` and answers what follows.
inline AfterCrash after_crash(std::deque<std::int64_t>& deaths, std::int64_t now) {
    while (!deaths.empty() && now - deaths.front() >= kCrashWindowUs) deaths.pop_front();
    deaths.push_back(now);
    if (deaths.size() > kReloadsPerWindow) return AfterCrash::GiveUp;
    if (deaths.size() >= kCrashesBeforeLeavingExtensionOut) return AfterCrash::ReloadWithoutExtension;
    return AfterCrash::Reload;
}

}  // namespace shell::gtk
