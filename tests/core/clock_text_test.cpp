#include "core/clock_text.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/test_data.hpp"

namespace {

// The pages read the same cases (web/test/common/clockText.test.mjs): the tray and the
// windows write a time alike.
TEST(ClockText, EachLanguageWritesATimeOfDayAsThePagesDo) {
    const auto cases = base::Json::parse(test_support::read_test_data("texts/clock_times.json"));
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto locale = c.at("locale").get<std::string>();
        EXPECT_EQ(core::clock_text(locale, c.at("hour").get<int>(), c.at("minute").get<int>()),
                  c.at("text").get<std::string>())
            << locale << " " << c.at("hour") << ":" << c.at("minute");
    }
}

}  // namespace
