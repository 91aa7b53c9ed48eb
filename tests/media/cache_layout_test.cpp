/*
 * Checks the rules that turn ids, slots and extensions into cache paths, and the JSON form of a
 * cache failure. The identifier rules are tested directly first, then through CacheLayout, where a
 * bad part gives an error in place of a path. The layouts are rooted at "/data", a folder the
 * tests never create.
 */
#include "media/cache_layout.hpp"

#include <gtest/gtest.h>

#include "media/cache_failure.hpp"

namespace {

namespace fs = std::filesystem;
using media::AssetKind;
using media::CacheLayout;

struct IdentifierCase {
    // Becomes part of the generated test name, where googletest accepts ASCII letters, digits and
    // underscores and wants each name to be unique.
    std::string name;
    std::string value;
    bool valid;
};

class IdentifierRule : public testing::TestWithParam<IdentifierCase> {};

// Hyphens and underscores pass along with letters and digits. A value of 500 characters passes
// too, since this check has no upper length.
TEST_P(IdentifierRule, AcceptsOnlyAsciiWordCharacters) {
    const auto& c = GetParam();
    const auto result = media::validate_identifier(c.value, "pet id");
    EXPECT_EQ(result.has_value(), c.valid);
    if (!c.valid) {
        // The second argument names the thing being checked, and the value is repeated as given.
        // For the empty value the message ends right after the colon and space.
        EXPECT_EQ(result.error(), "Invalid pet id: " + c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, IdentifierRule,
                         testing::Values(IdentifierCase{"plain", "pet-01_A", true},
                                         IdentifierCase{"empty", "", false},
                                         IdentifierCase{"dot", "pet.01", false},
                                         IdentifierCase{"parent", "..", false},
                                         IdentifierCase{"slash", "a/b", false},
                                         IdentifierCase{"backslash", "a\\b", false},
                                         IdentifierCase{"space", "a b", false},
                                         IdentifierCase{"accented", "caf\xC3\xA9", false},
                                         IdentifierCase{"long_without_limit", std::string(500, 'a'), true}),
                         [](const auto& test) { return test.param.name; });

// Tests both sides of each limit: 160 and 161 characters for a path component, 100 and 101 for an
// operation id. Operation ids also refuse the underscore that other identifiers allow.
TEST(IdentifierRule, PathComponentsAndOperationIdsHaveLimits) {
    EXPECT_TRUE(media::validate_path_identifier(std::string(160, 'a'), "slot"));
    EXPECT_EQ(media::validate_path_identifier(std::string(161, 'a'), "slot").error(),
              "Invalid slot: " + std::string(161, 'a'));
    EXPECT_TRUE(media::is_operation_id("op-1"));
    EXPECT_TRUE(media::is_operation_id(std::string(100, 'x')));
    EXPECT_FALSE(media::is_operation_id(std::string(101, 'x')));
    EXPECT_FALSE(media::is_operation_id("op_1"));
    EXPECT_FALSE(media::is_operation_id(""));
}

TEST(CacheLayout, BuildsCheckedPathsBelowTheDataFolder) {
    const CacheLayout layout("/data");
    EXPECT_EQ(*layout.keyed_videos_dir("p1"), fs::path("/data") / "pets" / "p1" / "keyed-videos");
    EXPECT_EQ(*layout.generated_images_dir("p1"), fs::path("/data/pets/p1/generated-images"));
    // The extension passed in has no say for a transition video: "mp4" goes in and the path ends
    // in .webm.
    EXPECT_EQ(*layout.asset_file("p1", AssetKind::TransitionVideo, "18-tr", "mp4"),
              fs::path("/data/pets/p1/keyed-videos/18-tr.webm"));
    // A pose image keeps its extension, with leading dots removed and letters lowered: "..JPG"
    // becomes jpg.
    EXPECT_EQ(*layout.asset_file("p1", AssetKind::PoseImage, "03", "..JPG"),
              fs::path("/data/pets/p1/generated-images/03.jpg"));
    EXPECT_EQ(*layout.companion_video_file("c1", "wave"), fs::path("/data/companions/c1/keyed-videos/wave.webm"));

    // The wording tells which part was refused: pet id, slot or companion id. The check comes
    // before joining, so "../x" never becomes part of a path.
    EXPECT_EQ(layout.pet_dir("../x").error(), "Invalid pet id: ../x");
    EXPECT_EQ(layout.asset_file("p1", AssetKind::PoseImage, "../../y", "png").error(), "Invalid slot: ../../y");
    EXPECT_EQ(layout.companion_videos_dir("c/1").error(), "Invalid companion id: c/1");
    // Folder names follow the rule with the limit of 160, not the unlimited one.
    EXPECT_FALSE(layout.pet_dir(std::string(161, 'p')));
}

// The whole extension must match, so "png/../x" fails although it begins with an image type. With
// the slot "versions", "json" would otherwise name versions.json. The error repeats the extension
// as passed, dots included.
TEST(CacheLayout, PoseExtensionsAreLimitedToImages) {
    const CacheLayout layout("/data");
    for (const char* bad : {"", ".", "json", "png/../x", "sh", "exe"}) {
        EXPECT_EQ(layout.asset_file("p1", AssetKind::PoseImage, "versions", bad).error(),
                  std::string("Unsupported asset extension: ") + bad)
            << bad;
    }
    EXPECT_EQ(*media::normalize_image_extension(".WebP"), "webp");
}

TEST(CacheLayout, KindsAreComparedExactly) {
    EXPECT_EQ(media::parse_asset_kind("pose_image"), AssetKind::PoseImage);
    EXPECT_EQ(media::parse_asset_kind("transition_video"), AssetKind::TransitionVideo);
    // Unlike extensions, kinds are not lowered before they are compared.
    EXPECT_FALSE(media::parse_asset_kind("Pose_Image"));
}

TEST(CacheFailure, WritesFfmpegDetailOnlyWhenPresent) {
    auto failure = media::asset_cache_failure(media::CacheStage::Download, media::CacheFailureCode::Http,
                                              "Failed to download cloud asset (404 Not Found)");
    // The raw strings use the delimiter j because the message contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early. Comparing dumped text also
    // fixes the order of the keys.
    EXPECT_EQ(media::to_json(failure).dump(),
              R"j({"stage":"download","code":"http","message":"Failed to download cloud asset (404 Not Found)"})j");
    failure.stage = media::CacheStage::Process;
    failure.code = media::CacheFailureCode::Keying;
    // Without this detail the key is left out entirely and not written as null.
    failure.ffmpeg_failure = base::Json{{"reason", "non_zero_exit"}};
    EXPECT_EQ(media::to_json(failure).dump(),
              R"j({"stage":"process","code":"keying","message":"Failed to download cloud asset (404 Not Found)","ffmpegFailure":{"reason":"non_zero_exit"}})j");
}

}  // namespace
