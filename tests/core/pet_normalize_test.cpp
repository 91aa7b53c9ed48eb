/*
 * Checks the rules that turn pet records as read into records the program can use. Small text
 * helpers come first (clock times, trimmed lists), then profiles, overrides, reference selections
 * and server pets, and at the end the cache that ties pets, overrides and the active pet together.
 * Most records are written as JSON and read by the pet record readers, so the awkward values
 * arrive as they would from a document. The last test runs the normalisers twice, because a
 * normalised record must come through a second pass unchanged.
 */
#include "core/pet_normalize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using pets::CachedServerPet;
using pets::PetProfile;
using pets::PetReferenceSelection;
using pets::TextList;
using pets::UserPetCache;
using pets::UserPetOverride;

// These three dereference the reader's result without a check, so they are for text that is known
// to read.
PetProfile profile(const char* json) { return *pets::read_pet_profile_text(json); }
UserPetOverride override_of(const char* json) { return *pets::read_user_pet_override_text(json); }
CachedServerPet server_pet(const char* json) { return *pets::read_cached_server_pet_text(json); }

TEST(ClockTimes, OnlyHoursAndMinutesInRangePass) {
    // One digit, a plus sign and extra leading zeros are all accepted: "0008:0030" counts as 8:30.
    for (const char* valid : {"08:30", "8:5", "+08:30", "0008:0030", "23:59", "0:0"}) {
        EXPECT_TRUE(pets::is_valid_clock_time(valid)) << valid;
    }
    // Hours end at 23 and minutes at 59, and there must be exactly two parts. White space inside a
    // time, a minus sign or a sign without digits fails. The long number does not fit in 64 bits
    // and must be refused rather than wrap round to a small hour.
    for (const char* invalid : {"24:00", "12:60", "12:30:00", "12:", ":30", "-1:30", "12 :30", "a1:30", "", "12",
                                "++1:30", "1:+", "99999999999999999999:00"}) {
        EXPECT_FALSE(pets::is_valid_clock_time(invalid)) << invalid;
    }
    // Entries are trimmed before the check, no-break and ideographic spaces included, but the text
    // itself is not rewritten: "7:05" and "07:05" both stay as two entries.
    EXPECT_EQ(pets::filter_valid_times({" 7:05 ", "25:00", "12:30:00", "07:05", "\xC2\xA0" "23:59\xE3\x80\x80"}),
              (TextList{"7:05", "07:05", "23:59"}));
}

TEST(TextLists, TrimDropBlanksAndLimitWithoutRemovingRepeats) {
    EXPECT_EQ(pets::clean_text_list({" a\t", "", " \xC2\xA0", "a", "b"}), (TextList{"a", "a", "b"}));
    TextList photos{"1", " ", "2", "3", "", "4", "5", "6", "7", "8", "9", "10"};
    // Blanks are dropped before the limit counts: of twelve entries two are blank, and the first
    // eight of the remaining ten stay. Counting blanks would end the list at "6".
    EXPECT_EQ(pets::clean_text_list_limited(photos, 8), (TextList{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_TRUE(pets::clean_text_list_limited(photos, 0).empty());
}

TEST(ProfileNormalisation, ValueRules) {
    // Each field here is wrong in its own way. Text is trimmed, an unknown choice falls back to
    // its default, "female" becomes "girl", and the birthday is blanked. A list left without a
    // usable time takes the default times, and weights are clamped to 0 to 1, so 1.7 gives 1.0 and
    // -0.2 gives 0.0.
    auto p = pets::normalize_pet_profile(profile(
        R"({"id":" builtin-cat ","source":"user","sex":"female","temperament":"Lazy","ageGroup":"old",)"
        R"("species":" dog ","birthday":"2020-01-01","name":" Rex ","mealTimes":["word"],"sleepWindow":[],)"
        R"("playPreference":1.7,"attentionSeeking":-0.2,"serverId":"  ","petVideoPath":" /v.mp4 "})"));
    EXPECT_EQ(p.id, "builtin-cat");
    // The record says "user", but with the trimmed id "builtin-cat" it comes out as "builtin". The
    // record below with id "x" goes the other way.
    EXPECT_EQ(p.source, "builtin");
    EXPECT_EQ(p.sex, "girl");
    EXPECT_EQ(p.temperament, "balanced");
    EXPECT_EQ(p.age_group, "adult");
    EXPECT_EQ(p.species, "dog");
    EXPECT_EQ(p.birthday, "");
    EXPECT_EQ(p.name, "Rex");
    EXPECT_EQ(p.meal_times, (TextList{"08:30", "18:30"}));
    EXPECT_EQ(p.sleep_window, (TextList{"23:30", "07:00"}));
    EXPECT_EQ(p.play_preference, 1.0);
    EXPECT_EQ(p.attention_seeking, 0.0);
    EXPECT_FALSE(p.server_id);
    EXPECT_EQ(p.pet_video_path, "/v.mp4");

    auto q = pets::normalize_pet_profile(profile(R"({"id":"x","source":" builtin","sex":"FEMALE","species":"Cat"})"));
    EXPECT_EQ(q.source, "user");
    // Choices are case-sensitive: "FEMALE" is unknown although "female" is accepted, and "Cat"
    // leaves no species.
    EXPECT_EQ(q.sex, "unknown");
    EXPECT_FALSE(q.species);

    PetProfile odd;
    odd.play_preference = std::numeric_limits<double>::quiet_NaN();
    odd.attention_seeking = std::numeric_limits<double>::infinity();
    odd.sleep_window = {"22:00"};
    odd = pets::normalize_pet_profile(odd);
    // Values that are not finite take the field's default instead of being clamped, so infinity
    // gives 0.45 and not 1.0.
    EXPECT_EQ(odd.play_preference, 0.5);
    EXPECT_EQ(odd.attention_seeking, 0.45);
    // A sleep window with one valid time is kept as it is; the default does not fill in the
    // missing end.
    EXPECT_EQ(odd.sleep_window, (TextList{"22:00"}));
}

TEST(OverrideNormalisation, BreedAndBirthdayAreAlwaysBlank) {
    auto o = pets::normalize_user_pet_override(
        override_of(R"({"breed":"collie","birthday":"x","sex":"male","companionId":"  ","residentId":" r "})"));
    EXPECT_EQ(o.breed, "");
    EXPECT_EQ(o.birthday, "");
    EXPECT_EQ(o.sex, "boy");
    EXPECT_FALSE(o.companion_id);
    EXPECT_EQ(o.resident_id, "r");
}

TEST(ReferenceSelection, ReconciledWithThePhotos) {
    PetReferenceSelection selection;
    // The signature is the photo paths joined by line breaks, in order. It ties the selection to
    // one exact list of photos.
    selection.source_photo_signature = "A\nB";
    selection.accepted_photo_paths = {"B", "X"};
    selection.skipped_photo_paths = {"A", "B", "Y"};
    selection.identity_anchor_path = "X";
    selection.pose_reference_paths = {{0, "B"}, {3, "A"}, {8, "B"}, {9, "B"}};
    selection.summary = "  ";
    selection.identity_features = " tabby ";
    auto kept = pets::normalize_reference_selection(selection, {"A", "B"});
    ASSERT_TRUE(kept);
    // "X" is not among the photos, so it leaves the accepted list. The anchor pointed at it and
    // moves to "B", the accepted photo that is left. "B" also leaves the skipped list, since a
    // photo cannot be both, and "Y" goes because it is unknown.
    EXPECT_EQ(kept->accepted_photo_paths, (TextList{"B"}));
    EXPECT_EQ(kept->identity_anchor_path, "B");
    EXPECT_EQ(kept->skipped_photo_paths, (TextList{"A"}));
    // Pose numbers 0 and 9 are out of range and their entries go. Pose 3 stays but loses its
    // photo, because "A" is not accepted; pose 8 keeps "B".
    EXPECT_EQ(kept->pose_reference_paths,
              (std::vector<pets::PetPoseReferencePath>{{3, std::nullopt}, {8, "B"}}));
    EXPECT_FALSE(kept->summary);
    EXPECT_EQ(kept->identity_features, "tabby");

    EXPECT_FALSE(pets::normalize_reference_selection(selection, {"B", "A"}));  // another order
    EXPECT_FALSE(pets::normalize_reference_selection(selection, {}));
    selection.accepted_photo_paths = {"X"};
    EXPECT_FALSE(pets::normalize_reference_selection(selection, {"A", "B"}));  // nothing accepted is left
    selection.accepted_photo_paths = {"A"};
    selection.summary = " words ";
    // A blank summary becomes none, but one with words keeps its outer spaces, unlike
    // identity_features, which is trimmed.
    EXPECT_EQ(pets::normalize_reference_selection(selection, {"A", "B"})->summary, " words ");
}

TEST(ServerPets, NormalisedOrDropped) {
    // The server id identifies the pet, so a record whose id is blank after trimming is dropped as
    // a whole.
    EXPECT_FALSE(pets::normalize_server_pet(server_pet(R"({"serverId":" \t "})")));
    auto pet = pets::normalize_server_pet(server_pet(
        R"({"serverId":" s1 ","sex":"female","source":"Adopted","ageYears":51,"species":"other",)"
        R"("generationStatus":"Ready","breed":" ","referenceImageUrls":[" u ",""],"homeDenImageUrl":" h "})"));
    ASSERT_TRUE(pet);
    EXPECT_EQ(pet->server_id, "s1");
    EXPECT_EQ(pet->sex, "girl");
    EXPECT_EQ(pet->source, "user");
    // An age out of range becomes none rather than the nearest limit. 51 is too high, while 0
    // further down is a real age and must not be taken for a missing one.
    EXPECT_FALSE(pet->age_years);
    EXPECT_EQ(pet->species, "other");
    EXPECT_FALSE(pet->generation_status);
    EXPECT_FALSE(pet->breed);
    EXPECT_EQ(pet->reference_image_urls, (TextList{"u"}));
    EXPECT_EQ(pet->home_den_image_url, "h");
    EXPECT_EQ(pets::normalize_server_pet(server_pet(R"({"serverId":"s","ageYears":0,"sex":"Male"})"))->age_years, 0);
    // A server pet's sex is optional, so an unknown word leaves it empty, where a profile would
    // say "unknown".
    EXPECT_FALSE(pets::normalize_server_pet(server_pet(R"({"serverId":"s","sex":"Male"})"))->sex);
    auto kept = pets::collect_server_pets({server_pet(R"({"serverId":"a"})"), server_pet(R"({"serverId":"  "})"),
                                           server_pet(R"({"serverId":"c"})")});
    // The pet with the blank id is gone and the others keep their order, so "c" moves up to index
    // 1.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].server_id, "c");
}

TEST(OverrideMaps, TrimmedKeysMergeDeterministically) {
    // Each override carries a different value, so the merged entry shows which one it came from.
    UserPetOverride lazy, active, first;
    lazy.temperament = "lazy";
    active.temperament = "active";
    first.age_group = "senior";
    // " s" sorts before "s" and "s " after it: the exact key wins wherever it sorts.
    auto merged = pets::normalize_override_map({{" s", lazy}, {"s", active}, {"s ", lazy}, {"  ", lazy}});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.at("s").temperament, "active");
    // Without an exact key, the first in byte order wins.
    merged = pets::normalize_override_map({{"\tt", first}, {" t", lazy}});
    // A tab (0x09) sorts before a space (0x20), so the entry under "\tt" comes first.
    EXPECT_EQ(merged.at("t").age_group, "senior");
    // Overrides are kept for listed pets alone: an empty list drops both. Keys are trimmed before
    // they are compared, so " a " belongs to "a" in the next check.
    EXPECT_TRUE(pets::normalize_override_map_for_pets({{"a", lazy}, {"b", lazy}}, {}).empty());
    EXPECT_EQ(pets::normalize_override_map_for_pets({{" a ", lazy}, {"b", lazy}}, {"a"}).size(), 1u);
}

TEST(UserPetCaches, OverridesAndActivePetFollowTheList) {
    UserPetCache cache;
    cache.user_pets = {server_pet(R"({"serverId":" a "})"), server_pet(R"({"serverId":"a"})"),
                       server_pet(R"({"serverId":" "})")};
    // "gone" has no pet in the list, so its override is removed. The active id is trimmed and then
    // looked up the same way, and an id that matches no pet is cleared.
    cache.user_pet_overrides = {{"a", {}}, {"gone", {}}};
    cache.active_pet_id = " a ";
    auto normalized = pets::normalize_user_pet_cache(cache);
    EXPECT_EQ(normalized.user_pets.size(), 2u);  // repeated serverIds both stay
    EXPECT_EQ(normalized.user_pet_overrides.size(), 1u);
    EXPECT_EQ(normalized.active_pet_id, "a");
    cache.active_pet_id = "nobody";
    EXPECT_FALSE(pets::normalize_user_pet_cache(cache).active_pet_id);
}

// Normalising twice changes nothing, over a spread of awkward records.
TEST(Normalisation, IsIdempotent) {
    // The second record has nine photos that are not blank, and its signature names the first
    // eight, a to h. It also has an accepted photo "z" that does not exist and a photo that is
    // both accepted and skipped.
    const char* profiles[] = {
        "{}",
        R"({"id":" x ","sourcePhotoPaths":[" a","b ","","c","d","e","f","g","h","i"],"referenceSelection":)"
        R"({"sourcePhotoSignature":"a\nb\nc\nd\ne\nf\ng\nh","acceptedPhotoPaths":["a","z","h"],)"
        R"("skippedPhotoPaths":["b","a","q"],"poseReferencePaths":[[1,"z"],[2,"a"],[0]],"summary":" "}})",
        R"({"mealTimes":[" +1:2 ","x","1:1"],"sleepWindow":["x"],"playPreference":1e308,"species":" cat"})",
        R"({"sex":"male","temperament":"active","ageGroup":"kitten","source":"builtin","petVideoPath":"  "})",
    };
    for (const char* text : profiles) {
        auto once = pets::normalize_pet_profile(profile(text));
        EXPECT_EQ(pets::normalize_pet_profile(once), once) << text;
    }
    // The second record writes its selection as an array, with an anchor "p" that was not
    // accepted, so the anchor has to be settled on the first pass.
    const char* overrides[] = {
        "{}",
        R"({"sourcePhotoPaths":["p","q"],"referenceSelection":["p\nq",["q"],["p","q"],"p",[[4,"q"]],"s"," f "]})",
        R"({"mealTimes":[],"moveInDate":" 2024 ","generatedVideoPaths":[" a.webm",""]})",
    };
    for (const char* text : overrides) {
        auto once = pets::normalize_user_pet_override(override_of(text));
        EXPECT_EQ(pets::normalize_user_pet_override(once), once) << text;
    }
    UserPetCache cache;
    cache.user_pets = {server_pet(R"({"serverId":" a ","sex":"female","ageYears":7})")};
    // Both keys trim to "a", so the first pass has to merge them; the second then finds one exact
    // key.
    cache.user_pet_overrides = {{" a", override_of(R"({"sex":"x"})")}, {"a\t", {}}};
    cache.active_pet_id = "a ";
    auto once = pets::normalize_user_pet_cache(cache);
    EXPECT_EQ(pets::normalize_user_pet_cache(once), once);
}

}  // namespace
