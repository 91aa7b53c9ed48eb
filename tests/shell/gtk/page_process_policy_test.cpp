// When the pages' process is restarted after it died, and when their script heap is
// collected after they were busy.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "shell/gtk/collection_timing.hpp"
#include "shell/gtk/crash_policy.hpp"

namespace {

using shell::gtk::after_crash;
using shell::gtk::AfterCrash;
using shell::gtk::CollectionTiming;
using shell::gtk::microseconds_until_due;

constexpr std::int64_t kSecond = 1'000'000;

// A process that dies as it starts is restarted twice (the second time without the
// extension) and then let go; deaths a minute apart are each restarted as the first.
TEST(PageProcessPolicy, DeathsInAMinuteAreRestartedAFewTimesThenLetGo) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> deaths_s;
        std::vector<AfterCrash> expected;
    };
    const Case cases[] = {
        {"one death", {0}, {AfterCrash::Reload}},
        {"dying at start",
         {0, 1, 2, 3},
         {AfterCrash::Reload, AfterCrash::ReloadWithoutExtension, AfterCrash::ReloadWithoutExtension,
          AfterCrash::GiveUp}},
        {"a minute apart",
         {0, 60, 120, 180},
         {AfterCrash::Reload, AfterCrash::Reload, AfterCrash::Reload, AfterCrash::Reload}},
        {"the oldest leaves the minute",
         {0, 30, 59, 61},
         {AfterCrash::Reload, AfterCrash::ReloadWithoutExtension, AfterCrash::ReloadWithoutExtension,
          AfterCrash::ReloadWithoutExtension}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<std::int64_t> deaths;
        for (std::size_t i = 0; i < c.deaths_s.size(); ++i) {
            EXPECT_EQ(after_crash(deaths, 5 * kSecond + c.deaths_s[i] * kSecond), c.expected[i]) << "death " << i + 1;
        }
    }
}

// The collection follows the last message of a burst, so what a turn let go at its end is
// collected; a page that never pauses still gets one.
TEST(PageProcessPolicy, CollectionIsDueAfterTheLastMessageOrALongBurst) {
    const CollectionTiming timing{100 * kSecond, 100 * kSecond, 30 * kSecond, 120 * kSecond};
    EXPECT_EQ(microseconds_until_due(timing, 100 * kSecond), 30 * kSecond);

    CollectionTiming later_message = timing;
    later_message.last_activity = 125 * kSecond;
    EXPECT_EQ(microseconds_until_due(later_message, 130 * kSecond), 25 * kSecond);
    EXPECT_EQ(microseconds_until_due(later_message, 155 * kSecond), 0);

    CollectionTiming never_quiet = timing;
    never_quiet.last_activity = 215 * kSecond;
    EXPECT_EQ(microseconds_until_due(never_quiet, 216 * kSecond), 4 * kSecond);
    EXPECT_EQ(microseconds_until_due(never_quiet, 221 * kSecond), 0);
}

}  // namespace
