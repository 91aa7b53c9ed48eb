// The media command rows as pages call them: each reaches its body, and the
// argument rules of the rows hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/media_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using media_testing::Cache;

TEST(MediaCommandRows, ReadTheirArgumentsAndAnswerInTheirForms) {
    Cache cache;
    cache.serve("PNG");

    // A whole number written with a fraction is a type mismatch, answered as text.
    Json fraction = cache.args("pose_image", "03", 1);
    fraction["version"] = 1.0;
    const Json refused = cache.call_error("cache_remote_pet_asset", fraction);
    ASSERT_TRUE(refused.is_string());
    EXPECT_NE(refused.get<std::string>().find("`version`"), std::string::npos);

    // A null account is the same as none.
    Json null_account = cache.args("pose_image", "03", 1);
    null_account["accountUid"] = nullptr;
    EXPECT_TRUE(cache.call(null_account).ok);

    EXPECT_NE(cache.call_error("get_pet_asset_readiness", Json{{"petId", "cat-1"}, {"requirements", "x"}})
                  .get<std::string>()
                  .find("invalid args `requirements`"),
              std::string::npos);
    EXPECT_EQ(cache.call_ok("analyze_certificate_portrait",
                            Json{{"companionId", "c7"}, {"resourceDir", nullptr}, {"url", nullptr}}),
              nullptr);
    EXPECT_EQ(cache.call_error("import_pet_photos", Json{{"paths", Json::array({"/nowhere.png"})}}),
              "No account pet is currently selected.");
    EXPECT_EQ(cache.call_error("use_default_pet_video", Json::object()), "No account pet is currently selected.");
    EXPECT_EQ(cache.call_error("import_pet_video_path", Json{{"path", "/nowhere.mp4"}}),
              "Pet video not found: /nowhere.mp4");

    // A stored pet file opens; anything outside the pets folder does not.
    const std::string stored = (cache.images() / "03.png").string();
    EXPECT_EQ(cache.call_ok("open_asset_path", Json{{"path", stored}}), nullptr);
    std::ofstream(cache.home.root() / "outside.png") << "x";
    EXPECT_EQ(cache.call_error("open_asset_path", Json{{"path", (cache.home.root() / "outside.png").string()}}),
              "You can only preview pet assets generated or imported by the app.");
}

}  // namespace
