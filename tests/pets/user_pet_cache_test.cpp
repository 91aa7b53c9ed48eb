/*
 * Checks which ids may form paths, which pets count as playable, how an active pet is chosen again
 * and how an account's cache travels to and from disk. The first tests call functions on values in
 * memory, while the UserPetCacheFiles fixture gives each file test a fresh home in which account
 * u1 is stored as user_pets/u1.json. A write normalises the cache, leaves a file with equal bytes
 * alone and sets an unreadable one aside before replacing it. A read turns missing or broken
 * content into an empty cache, but still reports a bad uid as an error.
 */
#include "pets/user_pet_cache.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "pets/pet_photos.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/test_data.hpp"

namespace {

namespace fs = std::filesystem;
using pets::CachedServerPet;
using pets::UserPetCache;

// A null status leaves generation_status unset. Such a pet is neither ready nor playable until a
// test adds an override with a video or clips.
CachedServerPet pet(const char* server_id, const char* status = nullptr) {
    CachedServerPet p;
    p.server_id = server_id;
    if (status) p.generation_status = status;
    return p;
}

// The account's pet cache as the program writes it reads and is written again byte for byte.
TEST(UserPetCacheFile, StoredFileKeepsItsBytes) {
    // Comparing text rather than parsed values also catches a change in key order, spacing or
    // number form.
    const auto text = test_support::read_test_data("records/user-pets.json");
    const auto read = pets::read_user_pet_cache_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(pets::user_pet_cache_file_text(*read), text);
}

TEST(AccountUids, TrimmedAndLimitedToSafeCharacters) {
    // Trimming comes before the character check, so the outer tab and newline do no harm, while
    // letter case, hyphen and underscore are kept.
    EXPECT_EQ(pets::validate_account_uid(" \tab-C_9\n"), "ab-C_9");
    // 128 characters is the longest uid accepted; the 129 in the table below get the same error as
    // a forbidden character.
    EXPECT_EQ(pets::validate_account_uid(std::string(128, 'a')), std::string(128, 'a'));
    // Text that is blank after trimming counts as empty. A dot is refused anywhere, so no uid can
    // climb out of the folder, and letters outside ASCII are refused too.
    const std::pair<std::string, const char*> refused[] = {
        {" \t ", "uid cannot be empty."},
        {"", "uid cannot be empty."},
        {"a.b", "uid contains invalid characters."},
        {"a b", "uid contains invalid characters."},
        {"../x", "uid contains invalid characters."},
        {"caf\xC3\xA9", "uid contains invalid characters."},
        {std::string(129, 'a'), "uid contains invalid characters."},
    };
    for (const auto& [uid, error] : refused) {
        auto result = pets::validate_account_uid(uid);
        ASSERT_FALSE(result) << uid;
        EXPECT_EQ(result.error(), error) << uid;
    }
}

TEST(PetIdentifiers, OnlyFolderSafeIdsFormPaths) {
    // Pet ids may have up to 160 characters and, unlike account uids, are not trimmed: " a" is
    // refused below instead of becoming "a".
    EXPECT_TRUE(pets::validate_pet_identifier("pet-1_A"));
    EXPECT_TRUE(pets::validate_pet_identifier(std::string(160, 'x')));
    for (std::string bad : {std::string(), std::string(161, 'x'), std::string(".."), std::string("a/b"),
                            std::string("a\\b"), std::string(" a")}) {
        auto checked = pets::validate_pet_identifier(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error(), "Invalid pet id: " + bad);
    }
    testing_support::TempHome home;
    // The folder function applies the same check before it forms a path, and its error repeats the
    // id as given.
    EXPECT_EQ(pets::pet_asset_dir("../../etc").error(), "Invalid pet id: ../../etc");
}

TEST(FileStems, LastComponentWithoutItsExtension) {
    EXPECT_EQ(pets::file_stem_of("a/b/front.png"), "front");
    // A backslash ends a folder name just as a slash does, so Windows paths give the right stem on
    // this platform too.
    EXPECT_EQ(pets::file_stem_of("C:\\x\\21-tr-stand-to-sit.webm"), "21-tr-stand-to-sit");
    // A leading dot belongs to the name and does not start an extension; in the next case just the
    // part after the last dot is cut.
    EXPECT_EQ(pets::file_stem_of(".hidden"), ".hidden");
    EXPECT_EQ(pets::file_stem_of("a.b.c"), "a.b");
    EXPECT_EQ(pets::file_stem_of("plain"), "plain");
    // A path ending in ".." or in a separator names no file, so it has no stem rather than an
    // empty one.
    EXPECT_FALSE(pets::file_stem_of("x/.."));
    EXPECT_FALSE(pets::file_stem_of("x/"));
}

TEST(PlayablePets, AVideoOrAllFiveClips) {
    UserPetCache cache;
    cache.user_pets = {pet("s")};
    EXPECT_FALSE(pets::is_playable_user_pet(cache, cache.user_pets[0]));
    auto& entry = cache.user_pet_overrides["s"];
    // A path of blanks does not count as a video, so the result below depends on the clips alone.
    entry.pet_video_path = "  ";
    // Four of the five clips are here. They are matched by stem, so the folder, the kind of
    // separator and .mp4 instead of .webm make no difference; 21-tr-stand-to-sit is still missing.
    entry.generated_video_paths = {"a/05-idle-sphinx-blink.webm", "18-tr-sphinx-to-sit.webm",
                                   "b\\19-tr-sit-to-sphinx.mp4", "20-tr-sit-to-stand.webm"};
    EXPECT_FALSE(pets::is_playable_user_pet(cache, cache.user_pets[0]));
    entry.generated_video_paths.push_back("/any/folder/21-tr-stand-to-sit.webm");
    EXPECT_TRUE(pets::is_playable_user_pet(cache, cache.user_pets[0]));
    // With the clips gone, a single video path is enough.
    entry.generated_video_paths.clear();
    entry.pet_video_path = "/v.mp4";
    EXPECT_TRUE(pets::is_playable_user_pet(cache, cache.user_pets[0]));
}

TEST(ActivePetRecovery, PreferredReadyOrPlayableThenReadyThenPlayable) {
    UserPetCache cache;
    // The three pets differ in fitness: p is neither ready nor playable, r is ready, and q is
    // playable through the video set below.
    cache.user_pets = {pet("p"), pet("r", "ready"), pet("q")};
    cache.user_pet_overrides["q"].pet_video_path = "/q.mp4";
    UserPetCache preferred_unfit = cache;
    // The preferred id is trimmed to p, but p is unfit, so the ready r is taken instead.
    EXPECT_EQ(pets::recover_active_user_pet(preferred_unfit, " p "), "r");
    UserPetCache preferred_playable = cache;
    // A preferred pet that is playable wins over r, even though r is ready and q is not.
    EXPECT_EQ(pets::recover_active_user_pet(preferred_playable, "q"), "q");
    UserPetCache none_ready = cache;
    // With r back in setup no pet is ready, so the choice falls to q and its video.
    none_ready.user_pets[1].generation_status = "setup";
    EXPECT_EQ(pets::recover_active_user_pet(none_ready, ""), "q");
    EXPECT_EQ(none_ready.active_pet_id, "q");
    UserPetCache already = cache;
    // An active pet that is already set stays, even the unfit p against a preferred ready r. The
    // empty result means that nothing was changed.
    already.active_pet_id = "p";
    EXPECT_FALSE(pets::recover_active_user_pet(already, "r"));
    EXPECT_EQ(already.active_pet_id, "p");
    UserPetCache nothing;
    nothing.user_pets = {pet("x")};
    EXPECT_FALSE(pets::recover_active_user_pet(nothing, "x"));
    EXPECT_FALSE(nothing.active_pet_id);
}

class UserPetCacheFiles : public testing::Test {
protected:
    fs::path folder() const { return home.data_dir() / "user_pets"; }
    fs::path file() const { return folder() / "u1.json"; }
    void put(const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << text;
    }
    // The marker makes a missing file differ from an empty one in a failed comparison.
    std::string text() const { return base::read_file(file()).value_or("<none>"); }

    // The cache functions take a uid and no path, so this home must be in place before a test
    // calls them.
    testing_support::TempHome home;
    testing_support::LogCapture log;
};

TEST_F(UserPetCacheFiles, MissingOrUnusableFilesReadAsEmpty) {
    EXPECT_EQ(*pets::read_user_pet_cache(" u1 "), UserPetCache{});
    // The contents are a wrong top-level type, broken JSON, a pet whose ageYears is written as
    // 3.0, and no text at all. One unreadable pet makes the whole file read as empty.
    for (const char* content : {"[]", "{broken", R"({"userPets":[{"ageYears":3.0}]})", ""}) {
        put(content);
        EXPECT_EQ(*pets::read_user_pet_cache("u1"), UserPetCache{}) << content;
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(pets::read_user_pet_cache("a.b").error(), "uid contains invalid characters.");
}

TEST_F(UserPetCacheFiles, WritesTheNormalisedCacheInItsFileForm) {
    UserPetCache cache;
    // Ids are trimmed on writing, so " s1 " here and the override key " s1" meet as s1. The
    // override for gone and the active id nobody match no pet and are dropped.
    cache.user_pets = {pet(" s1 ")};
    cache.user_pet_overrides[" s1"].play_preference = 1;
    cache.user_pet_overrides["gone"] = {};
    cache.active_pet_id = "nobody";
    auto written = pets::write_user_pet_cache("u1", cache);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->user_pets[0].server_id, "s1");
    EXPECT_EQ(written->user_pet_overrides.size(), 1u);
    EXPECT_FALSE(written->active_pet_id);
    const std::string stored = text();
    EXPECT_TRUE(stored.starts_with("{\n  \"userPets\": [\n    {\n      \"serverId\": \"s1\",")) << stored;
    // The whole number 1 must be stored with its decimal part, as 1.0.
    EXPECT_NE(stored.find("\"playPreference\": 1.0,"), std::string::npos);
    // A missing active pet is written as an explicit null, and the file ends without a newline.
    EXPECT_TRUE(stored.ends_with("\n  \"activePetId\": null\n}")) << stored;
    EXPECT_EQ(*pets::read_user_pet_cache("u1"), *written);
}

TEST_F(UserPetCacheFiles, EqualBytesAreNotWrittenAgain) {
    UserPetCache cache;
    cache.user_pets = {pet("s1")};
    ASSERT_TRUE(pets::write_user_pet_cache("u1", cache));
    // The time alone proves little, as a quick rewrite could fall on the same clock tick, so the
    // inode is compared as well.
    const auto before = fs::last_write_time(file());
    struct stat first {};
    ::stat(file().c_str(), &first);
    ASSERT_TRUE(pets::write_user_pet_cache("u1", cache));
    struct stat second {};
    ::stat(file().c_str(), &second);
    // The same inode: no replacement happened.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(UserPetCacheFiles, AnUnreadableFileIsKeptAsideBeforeTheFirstReplacement) {
    // The value 3.0 for ageYears makes this file unreadable, though it still holds a pet that the
    // user could miss.
    put(R"({"userPets":[{"serverId":"precious","ageYears":3.0}]})");
    UserPetCache cache;
    cache.user_pets = {pet("new")};
    ASSERT_TRUE(pets::write_user_pet_cache("u1", cache));
    EXPECT_EQ(base::read_file(folder() / "u1.json.corrupt").value_or(""),
              R"({"userPets":[{"serverId":"precious","ageYears":3.0}]})");
    EXPECT_EQ(pets::read_user_pet_cache("u1")->user_pets.at(0).server_id, "new");
    // Setting the old file aside leaves one log line; the second write below must add none, as
    // u1.json is readable by then.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("kept the unreadable"), std::string::npos);
    // A sound file is replaced without keeping anything aside.
    cache.user_pets = {pet("newer")};
    ASSERT_TRUE(pets::write_user_pet_cache("u1", cache));
    EXPECT_EQ(log.lines().size(), 1u);
}

// Permission bits do not stop root, so these failures come from the wrong kind of file at a path,
// which blocks any user.
TEST_F(UserPetCacheFiles, FailuresThatHoldForRootToo) {
    // A folder where the file must go: reads as empty, the write fails, the folder stays.
    fs::create_directories(file() / "inner");
    EXPECT_EQ(*pets::read_user_pet_cache("u1"), UserPetCache{});
    // The inner folder shows whether the failed write removed anything on its way.
    auto blocked = pets::write_user_pet_cache("u1", UserPetCache{});
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(fs::is_directory(file() / "inner"));
    fs::remove_all(folder());
    // A file where the folder must go.
    fs::create_directories(home.data_dir());
    std::ofstream(folder()) << "not a folder";
    auto written = pets::write_user_pet_cache("u1", UserPetCache{});
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(base::read_file(folder()).value_or(""), "not a folder");
}

}  // namespace
