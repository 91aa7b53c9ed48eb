#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>

namespace {

// Fixed bits would pass a single check by luck one time in 64, so many are drawn.
constexpr int kDraws = 200;

TEST(UuidTest, HasTheVersion4TextForm) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < kDraws; ++i) {
        const auto uuid = base::new_uuid_v4();
        ASSERT_TRUE(uuid) << uuid.error();
        ASSERT_EQ(uuid->size(), 36u);
        ASSERT_TRUE(std::regex_match(*uuid, form)) << *uuid;
    }
}

TEST(UuidTest, EveryRandomPositionVaries) {
    std::set<std::string> seen;
    std::array<std::set<char>, 36> values_at;
    for (int i = 0; i < kDraws; ++i) {
        const auto uuid = base::new_uuid_v4();
        ASSERT_TRUE(uuid);
        seen.insert(*uuid);
        for (std::size_t p = 0; p < uuid->size(); ++p) values_at[p].insert((*uuid)[p]);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kDraws));
    for (std::size_t p = 0; p < values_at.size(); ++p) {
        SCOPED_TRACE(p);
        if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) {
            EXPECT_EQ(values_at[p].size(), 1u);  // hyphens and the version digit
        } else if (p == 19) {
            EXPECT_EQ(values_at[p].size(), 4u);  // the variant leaves two random bits
        } else {
            EXPECT_GT(values_at[p].size(), 4u);
        }
    }
}

}  // namespace
