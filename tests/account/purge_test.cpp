/*
 * Checks on real files how an account's local data is removed: the pet folders named in its cached
 * list, the list itself and its .corrupt copy. PurgeFixture lays out the data folder in a
 * temporary home, the tests fill it and call purge_account_files, then look at what is left on
 * disk. A pet folder that cannot be removed is logged and the purge still succeeds, while a list
 * file that cannot be removed makes it answer an error.
 */
#include "account/purge.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

struct PurgeFixture : testing::Test {
    void SetUp() override {
        data = home.data_dir();
        fs::create_directories(data / "user_pets");
    }
    void write_cache(const std::string& uid, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a purge reads it.
        std::ofstream(data / "user_pets" / (uid + ".json")) << text;
    }
    fs::path pet(const std::string& id) {
        // The folder is nested and holds a file, so removing the pet has to be recursive.
        fs::create_directories(data / "pets" / id / "videos");
        std::ofstream(data / "pets" / id / "videos" / "a.webm") << "v";
        return data / "pets" / id;
    }
    testing_support::TempHome home;
    fs::path data;
};

TEST(AccountUid, IsTrimmedAndChecked) {
    EXPECT_EQ(*account::validate_account_uid("  abc  "), "abc");
    EXPECT_EQ(account::validate_account_uid(" \t").error(), "uid cannot be empty.");
    // 129 characters is one over the limit; 128 passes below.
    EXPECT_EQ(account::validate_account_uid(std::string(129, 'a')).error(), "uid contains invalid characters.");
    EXPECT_TRUE(account::validate_account_uid(std::string(128, 'a')));
    for (const char* bad : {"a/b", "..", "a.b", "a b", "ü"}) {
        EXPECT_EQ(account::validate_account_uid(bad).error(), "uid contains invalid characters.") << bad;
    }
}

TEST_F(PurgeFixture, RemovesQualifyingPetFoldersAndTheCacheFiles) {
    const auto kept_outside = data / "settings.json";
    std::ofstream(kept_outside) << "{}";
    const auto mine = pet("pet-1");
    const auto other_account = pet("pet-9");
    // This folder exists and is listed in the cache, yet it must survive, because an id with a dot
    // does not qualify.
    const auto dotted = pet("a.b");
    // A hostile cache naming folders outside pets/ or pets/ itself.
    write_cache("abc", R"({"userPets":[{"serverId":"pet-1"},{"serverId":"../user_pets"},{"serverId":""},
        {"serverId":"a.b"},{"serverId":"/etc"},{"serverId":"missing"},{"serverId":")" + std::string(161, 'x') + R"("},
        {"serverId":5},{"nothing":true}]})");
    std::ofstream(data / "user_pets" / "abc.json.corrupt") << "{broken";
    // Another account's list, whose pet and file must both stay.
    write_cache("other", R"({"userPets":[{"serverId":"pet-9"}]})");

    testing_support::LogCapture logs;
    ASSERT_TRUE(account::purge_account_files(data, "abc"));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other_account));
    EXPECT_TRUE(fs::exists(dotted));
    EXPECT_TRUE(fs::exists(data / "pets"));
    EXPECT_TRUE(fs::exists(data / "user_pets" / "other.json"));
    EXPECT_TRUE(fs::exists(kept_outside));
    EXPECT_FALSE(fs::exists(data / "user_pets" / "abc.json"));
    EXPECT_FALSE(fs::exists(data / "user_pets" / "abc.json.corrupt"));
    EXPECT_TRUE(logs.lines().empty()) << "a missing folder is no failure";

    EXPECT_TRUE(account::purge_account_files(data, "abc")) << "a second purge finds nothing and is fine";
}

TEST_F(PurgeFixture, FolderFailuresAreLoggedAndFileFailuresAnswered) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    write_cache("abc", R"({"userPets":[{"serverId":"p1"},{"serverId":"p2"}]})");
    const auto locked = pet("p1");
    const auto free_pet = pet("p2");
    // Without write permission on videos the file inside cannot be deleted, so removing p1 fails.
    // p2 comes after it in the list and must still go.
    fs::permissions(locked / "videos", fs::perms::owner_read | fs::perms::owner_exec);
    testing_support::LogCapture logs;
    const bool root = false;
    ASSERT_TRUE(account::purge_account_files(data, "abc"));
    EXPECT_FALSE(fs::exists(free_pet));
    if (!root) {
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_TRUE(logs.lines()[0].starts_with("[account] could not remove pet assets " + locked.string() + ": "));
    }
    fs::permissions(locked / "videos", fs::perms::owner_all);

    // A pet list file that cannot be removed (its folder is read-only) answers the error.
    write_cache("abc", "{}");
    // Deleting a file needs write permission on its folder, not on the file.
    fs::permissions(data / "user_pets", fs::perms::owner_read | fs::perms::owner_exec);
    auto answer = account::purge_account_files(data, "abc");
    // Given back before the assertions, so that a failing one does not leave the folder locked.
    fs::permissions(data / "user_pets", fs::perms::owner_all);
    if (!root) {
        ASSERT_FALSE(answer);
        // The error may name either file, so the test does not depend on which is tried first.
        EXPECT_TRUE(answer.error().starts_with("could not remove " + (data / "user_pets" / "abc.json.corrupt").string() + ": ") ||
                    answer.error().starts_with("could not remove " + (data / "user_pets" / "abc.json").string() + ": "))
            << answer.error();
    }
}

// A list that cannot be read names no pets, so p1 stays although its account is purged.
TEST_F(PurgeFixture, UnparsableCacheStillLosesItsFile) {
    write_cache("abc", "not json");
    pet("p1");
    ASSERT_TRUE(account::purge_account_files(data, "abc"));
    EXPECT_FALSE(fs::exists(data / "user_pets" / "abc.json"));
    EXPECT_TRUE(fs::exists(data / "pets" / "p1"));
}

}  // namespace
