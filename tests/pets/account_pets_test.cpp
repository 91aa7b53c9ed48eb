/*
 * Checks how the signed-in account's pet cache is edited and how the current pet is worked out
 * from it. An edit runs as a callback on the cache; on success the normalised result is in the
 * account's file and in memory, and the settings revision goes up. When the callback or the write
 * fails, all three stay as they were. The tests sign in by filling the shared state directly and
 * then compare memory with the file.
 */
#include "pets/account_pets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app_state.hpp"
#include "pets/user_pet_cache.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

struct Account {
    Account() : state(core::Settings{}) {}

    // Fills memory only and writes no file, so the account's file first appears with a successful
    // update. Calling it again replaces the cache held before.
    void sign_in(const std::string& uid, pets::UserPetCache cache) {
        **state.account_pet_cache.lock() = core::AccountPetCache{uid, std::move(cache)};
    }
    // Needs an earlier sign_in, since the optional is dereferenced unchecked. It returns a copy,
    // so the lock is not kept.
    pets::UserPetCache held() { return (**state.account_pet_cache.lock())->cache; }
    std::uint64_t revision() { return (*state.settings_revision.lock())->revision; }

    testing_support::TempHome home;
    core::AppState state;
};

// Neither pet is made active, so a test that needs an active pet has to choose one itself.
pets::UserPetCache two_pets() {
    pets::UserPetCache cache;
    cache.user_pets.resize(2);
    cache.user_pets[0].server_id = "a";
    cache.user_pets[1].server_id = "b";
    return cache;
}

TEST(AccountCacheUpdate, WritesThenAdoptsOrChangesNothing) {
    Account account;
    auto signed_out = pets::update_account_pet_cache(account.state, [](auto&, auto&) { return base::ok(); });
    EXPECT_EQ(signed_out.error(), "Not signed in; cannot modify the pet cache.");

    account.sign_in("u1", two_pets());
    auto updated = pets::update_account_pet_cache(account.state, [](const std::string& uid, pets::UserPetCache& c) {
        EXPECT_EQ(uid, "u1");
        // The blanks are there to show that normalisation runs after the callback: " b " is held
        // and stored as "b".
        c.active_pet_id = " b ";
        return base::ok();
    });
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(account.held().active_pet_id, "b");
    EXPECT_EQ(*pets::read_user_pet_cache("u1"), account.held());
    EXPECT_EQ(account.revision(), 1u);

    // A refused change and a failed write leave memory and disk as they were.
    auto refused = pets::update_account_pet_cache(account.state, [](auto&, pets::UserPetCache& c) {
        c.user_pets.clear();
        return base::fail("no");
    });
    EXPECT_EQ(refused.error(), "no");
    const auto path = *pets::user_pet_cache_path("u1");
    // A folder with something in it sits at the path of the writer's temporary file, so the write
    // fails after the callback has succeeded.
    fs::create_directories(fs::path(path.native() + ".tmp") / "in-the-way");
    auto failed = pets::update_account_pet_cache(account.state, [](auto&, pets::UserPetCache& c) {
        c.user_pets.pop_back();
        return base::ok();
    });
    EXPECT_FALSE(failed);
    // The callback did remove a pet, but from a working copy that is dropped when the write fails.
    EXPECT_EQ(account.held().user_pets.size(), 2u);
    EXPECT_EQ(pets::read_user_pet_cache("u1")->user_pets.size(), 2u);
    EXPECT_EQ(account.revision(), 1u);

    // A poisoned lock is reported as an ordinary error, before the callback matters.
    account.state.account_pet_cache.poison();
    EXPECT_EQ(pets::update_account_pet_cache(account.state, [](auto&, auto&) { return base::ok(); }).error(),
              "poisoned lock: another task failed inside");
}

TEST(AccountPets, CurrentPetQuestions) {
    Account account;
    (*account.state.settings.lock())->active_pet_id = "local";
    EXPECT_EQ(pets::current_active_pet_id(account.state), "local");
    EXPECT_EQ(pets::current_account_pet(account.state).error(), "No account pet is currently selected.");
    // Signing in alone selects nothing: the cache has no active pet, and "local" from the settings
    // is not in the account's list.
    account.sign_in("u1", two_pets());
    EXPECT_EQ(pets::current_active_pet_id(account.state), "local");
    EXPECT_EQ(pets::current_account_pet(account.state).error(), "No account pet is currently selected.");
    (*account.state.settings.lock())->active_pet_id = "b";
    // With no active pet in the cache, the settings' id counts as an account pet once the list
    // holds it.
    EXPECT_EQ(pets::current_account_pet(account.state), "b");
    auto cache = two_pets();
    cache.active_pet_id = "a";
    account.sign_in("u1", cache);
    // The cache's own choice goes first: "a" wins although the settings still say "b".
    EXPECT_EQ(pets::current_account_pet(account.state), "a");
}

TEST(AccountPets, MediaPathOperations) {
    Account account;
    account.sign_in("u1", two_pets());
    auto with_video = pets::set_account_pet_video_path(account.state, "a", " /v.mp4 ");
    ASSERT_TRUE(with_video);
    EXPECT_EQ(with_video->user_pet_overrides.at("a").pet_video_path, "/v.mp4");
    // An override for a pet that is not listed is dropped by the write's normalisation.
    EXPECT_FALSE(pets::set_account_pet_video_path(account.state, "zz", "/v.mp4")->user_pet_overrides.contains("zz"));

    ASSERT_TRUE(pets::update_account_pet_cache(account.state, [](auto&, pets::UserPetCache& c) {
        // Only the file name without its extension is compared. Both "x/front.png" and
        // "y/front.webp" match "front" whatever their folder, while "front-2.png" does not.
        c.user_pet_overrides["a"].generated_image_paths = {"x/front.png", "y/front.webp", "front-2.png", "x/.."};
        c.user_pet_overrides["a"].generated_video_paths = {"front.webm"};
        return base::ok();
    }));
    auto cleared = pets::clear_account_pet_asset_paths(account.state, "a", "pose_image", "front");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->user_pet_overrides.at("a").generated_image_paths, (pets::TextList{"front-2.png", "x/.."}));
    // "front.webm" has the same stem, but clearing a pose image leaves the video list alone.
    EXPECT_EQ(cleared->user_pet_overrides.at("a").generated_video_paths, (pets::TextList{"front.webm"}));
    cleared = pets::clear_account_pet_asset_paths(account.state, "a", "transition_video", "front");
    EXPECT_TRUE(cleared->user_pet_overrides.at("a").generated_video_paths.empty());
}

}  // namespace
