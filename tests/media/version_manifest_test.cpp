/*
 * Checks the asset version manifest, stored as versions.json in a folder, and two in-memory tables
 * that track work on assets. The manifest has a strict reader that reports a state along with the
 * versions, and a lenient one that returns whatever entries it can use. The writer's output is
 * read back through the strict reader. For the operation table, the order is request, record,
 * finish, then release of the guard. The revision table counts upwards for each pet and kind.
 */
#include "media/version_manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "media/cache_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using media::ManifestState;

struct ManifestCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::string text;
    ManifestState strict;
    // Whether the lenient reader returns nothing. It is separate from the state because an empty
    // object loads properly and still has no versions.
    bool lenient_empty;
};

class ManifestReads : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestReads, StrictAndLenientReadersAgreeOnWhatIsUsable) {
    testing_support::TempHome home;
    testing_support::LogCapture log;
    const auto& c = GetParam();
    // The file is created even when the text is empty, so that case is Corrupt rather than
    // Missing.
    std::ofstream(home.root() / "versions.json") << c.text;
    const auto strict = media::read_version_manifest(home.root());
    EXPECT_EQ(strict.state, c.strict);
    // A failed strict read must not hand out part of the file. In cut_short the entry 01 is
    // complete before the text breaks off, yet no version may come back.
    if (strict.state != ManifestState::Loaded) {
        EXPECT_TRUE(strict.versions.empty());
    }
    EXPECT_EQ(media::load_asset_versions(home.root()).empty(), c.lenient_empty);
}

// The readers part ways on zero and negative versions: strict calls the file Corrupt, lenient
// still returns something. A fraction, a string or 9223372036854775808, one more than a signed
// 64-bit integer holds, leaves lenient with nothing. With a repeated key only the last value is
// judged, so 0 followed by 2 loads.
INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestReads,
    testing::Values(ManifestCase{"object", R"({"01":3,"02":1})", ManifestState::Loaded, false},
                    ManifestCase{"empty_object", "{}", ManifestState::Loaded, true},
                    ManifestCase{"repeated_key_keeps_last", R"({"01":0,"01":2})", ManifestState::Loaded, false},
                    ManifestCase{"version_zero", R"({"01":0})", ManifestState::Corrupt, false},
                    ManifestCase{"negative", R"({"01":-4})", ManifestState::Corrupt, false},
                    ManifestCase{"fraction", R"({"01":1.5})", ManifestState::Corrupt, true},
                    ManifestCase{"too_big", R"({"01":9223372036854775808})", ManifestState::Corrupt, true},
                    ManifestCase{"string", R"({"01":"3"})", ManifestState::Corrupt, true},
                    ManifestCase{"array", "[1,2]", ManifestState::Corrupt, true},
                    ManifestCase{"empty_file", "", ManifestState::Corrupt, true},
                    ManifestCase{"cut_short", R"({"01":3,"0)", ManifestState::Corrupt, true}),
    [](const auto& test) { return test.param.name; });

TEST(Manifest, MissingAndUnreadableFiles) {
    testing_support::TempHome home;
    testing_support::LogCapture log;
    EXPECT_EQ(media::read_version_manifest(home.root()).state, ManifestState::Missing);
    EXPECT_EQ(media::read_version_manifest(home.root() / "no-folder").state, ManifestState::Missing);
    EXPECT_TRUE(media::load_asset_versions(home.root()).empty());
    // A missing file is normal, for instance before the first write, so none of the three reads
    // above logs anything.
    EXPECT_TRUE(log.lines().empty());

    // A directory with the file's name exists but cannot be read as text, which separates
    // Unreadable from Missing.
    fs::create_directory(home.root() / "versions.json");
    EXPECT_EQ(media::read_version_manifest(home.root()).state, ManifestState::Unreadable);
    EXPECT_TRUE(media::load_asset_versions(home.root()).empty());
    // Two reads were made but only one line is logged, so a change that logs in both readers fails
    // here.
    ASSERT_EQ(log.lines().size(), 1u);
    // A match at position 0 means the line starts with this text. What follows is the cause and
    // may vary by system.
    EXPECT_EQ(log.lines()[0].rfind("[cache] could not read " + (home.root() / "versions.json").string() + ", resetting: ", 0), 0u);
}

TEST(Manifest, WritesCompactlyAndReadsBack) {
    testing_support::TempHome home;
    ASSERT_TRUE(media::write_asset_versions(home.root(), {}));
    std::ifstream empty(home.root() / "versions.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(empty), {}), "{}");

    // The largest 64-bit value would be rounded if it passed through a double on its way out or
    // back.
    const media::AssetVersionManifest manifest{{"a", 1}, {"b", std::numeric_limits<std::int64_t>::max()}};
    ASSERT_TRUE(media::write_asset_versions(home.root(), manifest));
    EXPECT_EQ(media::read_version_manifest(home.root()).versions, manifest);
    // The writer does not create the folder; it reports failure.
    EXPECT_FALSE(media::write_asset_versions(home.root() / "absent", manifest));
}

TEST(OperationTable, GuardMarksBusyAndFinishAnswersTheRepair) {
    media::OperationTable table;
    EXPECT_FALSE(*table.repair_requested("p", "pose_image", "01"));
    // Returns a copy of the whole table, so each check sees the state at the moment of its own
    // call.
    auto entries = [&] { return *table.with_entries([](const auto& all) { return all; }); };
    EXPECT_TRUE(entries().empty()) << "a lookup creates nothing";

    ASSERT_TRUE(table.request_repair("p", "pose_image", "01"));
    EXPECT_TRUE(*table.repair_requested("p", "pose_image", "01"));
    {
        // The guard's lifetime is the busy period, which is why it lives in its own block.
        auto guard = table.record("p", "pose_image", "01");
        ASSERT_TRUE(guard);
        EXPECT_TRUE(entries().at("p:pose_image:01").busy);
        // Finishing clears the repair request and raises the revision to 1, but the entry stays
        // busy until the guard is destroyed at the end of the block.
        ASSERT_TRUE(table.finish(*guard));
        const auto entry = entries().at("p:pose_image:01");
        EXPECT_TRUE(entry.busy);
        EXPECT_FALSE(entry.repair_requested);
        EXPECT_EQ(entry.revision, 1u);
    }
    EXPECT_FALSE(entries().at("p:pose_image:01").busy);
}

TEST(RevisionTable, AdvancesFromOneAndSortsByPetThenKind) {
    media::RevisionTable table;
    EXPECT_EQ(*table.current("b", "pose_image"), 0u);
    EXPECT_EQ(table.advance(std::nullopt, "b", "pose_image", "op1")->revision, 1u);
    // The account is not part of the key: the count goes from 1 to 2 although the first call had
    // no account.
    EXPECT_EQ(table.advance("uid", "b", "pose_image", "op2")->revision, 2u);
    (void)table.advance("uid", "a", "transition_video", "op3");
    (void)table.advance("uid", "a", "pose_image", "op4");
    // Four advances give three rows, because both calls for b share one. Insertion order was b
    // first and video before image, so the order checked below can only come from sorting.
    const auto all = *table.sorted();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, "pose_image");
    EXPECT_EQ(all[1].kind, "transition_video");
    EXPECT_EQ(all[2].pet_id, "b");
    // The row keeps the account and operation of the latest advance, here uid and op2.
    EXPECT_EQ(media::to_json(all[2]).dump(),
              R"({"accountUid":"uid","petId":"b","kind":"pose_image","operationId":"op2","revision":2})");
}

}  // namespace
