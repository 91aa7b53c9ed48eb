/*
 * Checks how pet records are read from JSON and written back, down to the exact error texts. The
 * documents are tables of ReadCase, one per record type, and expect_reads runs each through the
 * text reader and, where possible, the value reader. Reading checks shape and type alone: ranges,
 * trimming and links between records are left to normalisation, so odd values are expected to
 * survive here. The writing tests pin down the keys and their order, and show that written text
 * reads back equal.
 */
#include "core/pet_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using pets::CachedServerPet;
using pets::PetProfile;
using pets::PetReferenceSelection;
using pets::UserPetCache;
using pets::UserPetOverride;

// One document for one reader: what it must read to, or the error it must give.
template <class Record>
struct ReadCase {
    // Also becomes part of the test's name through case_name, so names must still differ within a
    // table once punctuation is replaced.
    const char* name;
    const char* text;
    // Must point to a string, never null, since expect_reads looks at its first character. A text
    // here is compared whole with the reader's error.
    const char* error;  // "" when the document reads
    // Runs after a successful read. It does nothing by default, so cases that expect an error can
    // leave it out.
    std::function<void(const Record&)> check = [](const Record&) {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// instead of the raw bytes of the struct.
template <class Record>
void PrintTo(const ReadCase<Record>& c, std::ostream* out) {
    *out << c.name;
}

// GoogleTest accepts letters, digits and underscores in parameter names, so "name null refused"
// becomes "name_null_refused".
template <class Record>
std::string case_name(const testing::TestParamInfo<ReadCase<Record>>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast matters because isalnum is undefined for a negative char, which a byte above
        // 127 can be.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Every case runs through the text reader and, where the text parses as plain
// JSON, through the value reader too: both must agree.
template <class Record>
void expect_reads(const ReadCase<Record>& c, base::Result<Record> (*from_text)(std::string_view),
                  base::Result<Record> (*from_value)(const base::Json&)) {
    auto read = from_text(c.text);
    if (*c.error == '\0') {
        // ASSERT returns from this function on failure, so the dereference below is not reached
        // without a record. That is also why the function returns void.
        ASSERT_TRUE(read) << read.error();
        c.check(*read);
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
    auto parsed = base::parse_json(c.text);
    // Text that does not parse has no value to hand to the second reader, so the case ends with
    // the text result.
    if (!parsed) return;
    auto value = from_value(*parsed);
    // Both readers have to give equal records. This comparison also covers the fields that a
    // case's own check does not mention.
    if (read) {
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, *read);
    } else if (std::string(c.error).starts_with("duplicate field")) {
        // A parsed value holds each key once; only text can repeat one.
        EXPECT_TRUE(value);
    } else {
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), c.error);
    }
}

// ---------------------------------------------------------------- PetProfile

class PetProfileReading : public testing::TestWithParam<ReadCase<PetProfile>> {};

// The template argument is spelled out because the readers are passed as plain function pointers;
// it fixes which Record both must return.
TEST_P(PetProfileReading, ReadsByTheRecordRules) {
    expect_reads<PetProfile>(GetParam(), pets::read_pet_profile_text, pets::read_pet_profile_value);
}

// Keys match by exact case and unknown ones are skipped, whatever they hold. Null is fine for
// optional fields and refused for the others. A record may also come as an array, filled in the
// order in which the keys are written: with twenty fields, 21 elements are too many, while a
// shorter array leaves the rest at their defaults.
INSTANTIATE_TEST_SUITE_P(
    Documents, PetProfileReading,
    testing::Values(
        ReadCase<PetProfile>{"empty object is the default", "{}", "",
                             [](const PetProfile& p) { EXPECT_EQ(p, pets::default_pet_profile()); }},
        ReadCase<PetProfile>{"empty array is the default", "[]", "",
                             [](const PetProfile& p) { EXPECT_EQ(p, pets::default_pet_profile()); }},
        ReadCase<PetProfile>{"foreign and miscased keys skipped",
                             R"({"Id":"x","ageYears":3,"companionId":{"deep":[1,{"a":null}]}})", "",
                             [](const PetProfile& p) { EXPECT_EQ(p, pets::default_pet_profile()); }},
        ReadCase<PetProfile>{"optional nulls are none",
                             R"({"serverId":null,"species":null,"petVideoPath":null,"referenceSelection":null})", "",
                             [](const PetProfile& p) { EXPECT_FALSE(p.server_id || p.species || p.pet_video_path); }},
        ReadCase<PetProfile>{"name null refused", R"({"name":null})", "invalid type: null, expected a string"},
        ReadCase<PetProfile>{"age as a number refused", R"({"age":3})", "invalid type: integer `3`, expected a string"},
        ReadCase<PetProfile>{"meal times null refused", R"({"mealTimes":null})",
                             "invalid type: null, expected a sequence"},
        ReadCase<PetProfile>{"a number inside a list refused", R"({"mealTimes":["8:30",9]})",
                             "invalid type: integer `9`, expected a string"},
        ReadCase<PetProfile>{"weight as text refused", R"({"playPreference":"0.5"})",
                             "invalid type: string \"0.5\", expected f64"},
        ReadCase<PetProfile>{"weights any number", R"({"playPreference":1,"attentionSeeking":-2})", "",
                             [](const PetProfile& p) {
                                 // Whole numbers are accepted for a weight, and -2 is kept:
                                 // reading does not clamp, normalize_pet_profile does.
                                 EXPECT_EQ(p.play_preference, 1.0);
                                 EXPECT_EQ(p.attention_seeking, -2.0);
                             }},
        ReadCase<PetProfile>{"given lists replace the defaults", R"({"mealTimes":[],"sleepWindow":["a","b","c"]})", "",
                             [](const PetProfile& p) {
                                 // A list that is present replaces the default even when it is
                                 // empty, and its entries are not checked as times. Falling back
                                 // to the default times is again left to normalisation.
                                 EXPECT_TRUE(p.meal_times.empty());
                                 EXPECT_EQ(p.sleep_window.size(), 3u);
                             }},
        ReadCase<PetProfile>{"selection of wrong kind", R"({"referenceSelection":5})",
                             "invalid type: integer `5`, expected struct PetReferenceSelection"},
        ReadCase<PetProfile>{"selection as empty array", R"({"referenceSelection":[]})", "",
                             [](const PetProfile& p) { EXPECT_EQ(p.reference_selection, PetReferenceSelection{}); }},
        ReadCase<PetProfile>{"repeated key refused also after null", R"({"serverId":null,"serverId":"s"})",
                             "duplicate field `serverId`"},
        ReadCase<PetProfile>{"array form fills in order", R"(["p1","s1","builtin"])", "",
                             [](const PetProfile& p) {
                                 // Three elements fill id, serverId and source; temperament lies
                                 // beyond the end of the array and keeps its default.
                                 EXPECT_EQ(p.id, "p1");
                                 EXPECT_EQ(p.server_id, "s1");
                                 EXPECT_EQ(p.source, "builtin");
                                 EXPECT_EQ(p.temperament, "balanced");
                             }},
        ReadCase<PetProfile>{"array form null id refused", "[null]", "invalid type: null, expected a string"},
        ReadCase<PetProfile>{"array form too long",
                             R"(["a",null,"u","","","","","",null,[],null,[],[],null,"","",[],[],0.5,0.5,1])",
                             "invalid length 21, expected fewer elements in array"},
        ReadCase<PetProfile>{"not a record", "true", "invalid type: boolean `true`, expected struct PetProfile"}),
    case_name<PetProfile>);

TEST(PetProfileWriting, DefaultProfileHasEveryKeyInOrder) {
    // Compares the dumped text, so the order of the keys counts and not just their values.
    // Optional fields without a value are written as null instead of being left out, so a profile
    // has its twenty keys every time.
    EXPECT_EQ(pets::pet_profile_json(pets::default_pet_profile()).dump(),
              R"({"id":"default-pet","serverId":null,"source":"user","name":"","age":"","birthday":"",)"
              R"("sex":"unknown","breed":"","species":null,"sourcePhotoPaths":[],"referenceSelection":null,)"
              R"("generatedImagePaths":[],"generatedVideoPaths":[],"petVideoPath":null,"temperament":"balanced",)"
              R"("ageGroup":"adult","mealTimes":["08:30","18:30"],"sleepWindow":["23:30","07:00"],)"
              R"("playPreference":0.5,"attentionSeeking":0.45})");
}

// ---------------------------------------------------------------- CachedServerPet

class CachedServerPetReading : public testing::TestWithParam<ReadCase<CachedServerPet>> {};

TEST_P(CachedServerPetReading, ReadsByTheRecordRules) {
    expect_reads<CachedServerPet>(GetParam(), pets::read_cached_server_pet_text, pets::read_cached_server_pet_value);
}

// The age is a 32-bit integer: 2147483648 is one above the largest value and gives "invalid
// value", while 3.0 is of the wrong type although it is a whole number. A negative age reads
// without an error. There are fifteen fields, so the array of sixteen is refused, and the ninth
// element is the source.
INSTANTIATE_TEST_SUITE_P(
    Documents, CachedServerPetReading,
    testing::Values(
        ReadCase<CachedServerPet>{"empty object is the default", "{}", "",
                                  [](const CachedServerPet& p) { EXPECT_EQ(p, CachedServerPet{}); }},
        ReadCase<CachedServerPet>{"source null refused", R"({"serverId":"s","source":null})",
                                  "invalid type: null, expected a string"},
        ReadCase<CachedServerPet>{"source empty stays empty", R"({"source":""})", "",
                                  [](const CachedServerPet& p) { EXPECT_EQ(p.source, ""); }},
        ReadCase<CachedServerPet>{"age negative accepted", R"({"ageYears":-1})", "",
                                  [](const CachedServerPet& p) { EXPECT_EQ(p.age_years, -1); }},
        ReadCase<CachedServerPet>{"age with a fraction literal", R"({"ageYears":3.0})",
                                  "invalid type: floating point `3.0`, expected i32"},
        ReadCase<CachedServerPet>{"age out of range", R"({"ageYears":2147483648})",
                                  "invalid value: integer `2147483648`, expected i32"},
        ReadCase<CachedServerPet>{"age as text", R"({"ageYears":"3"})", "invalid type: string \"3\", expected i32"},
        ReadCase<CachedServerPet>{"urls null refused", R"({"referenceImageUrls":null})",
                                  "invalid type: null, expected a sequence"},
        ReadCase<CachedServerPet>{"urls keep empty entries", R"({"referenceImageUrls":["","a"]})", "",
                                  [](const CachedServerPet& p) { EXPECT_EQ(p.reference_image_urls.size(), 2u); }},
        ReadCase<CachedServerPet>{"serverId twice", R"({"serverId":"a","serverId":"a"})", "duplicate field `serverId`"},
        ReadCase<CachedServerPet>{"nine elements reach source", R"(["s","n",null,null,null,null,"",null,"adopted"])",
                                  "", [](const CachedServerPet& p) { EXPECT_EQ(p.source, "adopted"); }},
        ReadCase<CachedServerPet>{"sixteen elements", "[\"\",\"\",null,null,null,null,\"\",null,\"\",null,null,null,"
                                                      "null,null,[],1]",
                                  "invalid length 16, expected fewer elements in array"},
        ReadCase<CachedServerPet>{"not a record", R"("pet")",
                                  "invalid type: string \"pet\", expected struct CachedServerPet"}),
    case_name<CachedServerPet>);

// ---------------------------------------------------------------- UserPetOverride

class UserPetOverrideReading : public testing::TestWithParam<ReadCase<UserPetOverride>> {};

TEST_P(UserPetOverrideReading, ReadsByTheRecordRules) {
    expect_reads<UserPetOverride>(GetParam(), pets::read_user_pet_override_text, pets::read_user_pet_override_value);
}

// Pose numbers are unsigned, so -1 is an invalid value and 2.5 an invalid type. Errors deep inside
// a selection come out as the error for the whole record. The lengths refused are one above the
// number of fields: eight for a selection of seven, eighteen for an override of seventeen.
INSTANTIATE_TEST_SUITE_P(
    Documents, UserPetOverrideReading,
    testing::Values(
        ReadCase<UserPetOverride>{"one key, the rest defaults", R"({"temperament":"lazy"})", "",
                                  [](const UserPetOverride& o) {
                                      // Comparing with a default record that has the one change
                                      // shows that reading a single key leaves the other fields at
                                      // their defaults.
                                      UserPetOverride expected;
                                      expected.temperament = "lazy";
                                      EXPECT_EQ(o, expected);
                                  }},
        ReadCase<UserPetOverride>{"sex null refused", R"({"sex":null})", "invalid type: null, expected a string"},
        ReadCase<UserPetOverride>{"weight null refused", R"({"playPreference":null})",
                                  "invalid type: null, expected f64"},
        ReadCase<UserPetOverride>{"companion null is none", R"({"companionId":null})", "",
                                  [](const UserPetOverride& o) { EXPECT_FALSE(o.companion_id); }},
        ReadCase<UserPetOverride>{"pose number negative",
                                  R"({"referenceSelection":{"poseReferencePaths":[{"poseNumber":-1}]}})",
                                  "invalid value: integer `-1`, expected usize"},
        ReadCase<UserPetOverride>{"pose number with a fraction",
                                  R"({"referenceSelection":{"poseReferencePaths":[[2.5]]}})",
                                  "invalid type: floating point `2.5`, expected usize"},
        ReadCase<UserPetOverride>{"pose entry null", R"({"referenceSelection":{"poseReferencePaths":[null]}})",
                                  "invalid type: null, expected struct PetPoseReferencePath"},
        ReadCase<UserPetOverride>{"pose list null", R"({"referenceSelection":{"poseReferencePaths":null}})",
                                  "invalid type: null, expected a sequence"},
        ReadCase<UserPetOverride>{"signature null", R"({"referenceSelection":{"sourcePhotoSignature":null}})",
                                  "invalid type: null, expected a string"},
        ReadCase<UserPetOverride>{"features as a list", R"({"referenceSelection":{"identityFeatures":["a"]}})",
                                  "invalid type: sequence, expected a string"},
        ReadCase<UserPetOverride>{"pose forms and the largest count",
                                  R"({"referenceSelection":{"poseReferencePaths":[{},[4,"p"],[4],)"
                                  R"({"poseNumber":18446744073709551615}]}})",
                                  "",
                                  [](const UserPetOverride& o) {
                                      // A pose entry may be an object or an array, and both may be
                                      // incomplete: {} gives pose 0 without a photo, and [4] gives
                                      // pose 4 without one.
                                      const auto& poses = o.reference_selection->pose_reference_paths;
                                      // Stops the check on a wrong size, because the lines below
                                      // index up to poses[3].
                                      ASSERT_EQ(poses.size(), 4u);
                                      EXPECT_EQ(poses[0], (pets::PetPoseReferencePath{0, std::nullopt}));
                                      EXPECT_EQ(poses[1], (pets::PetPoseReferencePath{4, "p"}));
                                      EXPECT_EQ(poses[2], (pets::PetPoseReferencePath{4, std::nullopt}));
                                      // 18446744073709551615 is the largest unsigned 64-bit
                                      // number. It must arrive exactly, without passing through a
                                      // floating-point value on the way.
                                      EXPECT_EQ(poses[3].pose_number, UINT64_MAX);
                                  }},
        ReadCase<UserPetOverride>{"pose key repeated", R"({"referenceSelection":["",[],[],null,[{"photoPath":null,)"
                                                       R"("photoPath":"x"}]]})",
                                  "duplicate field `photoPath`"},
        ReadCase<UserPetOverride>{"selection of eight elements",
                                  R"({"referenceSelection":["",[],[],null,[],null,null,1]})",
                                  "invalid length 8, expected fewer elements in array"},
        ReadCase<UserPetOverride>{"eighteen elements", R"(["","","","","",[],[],0,0,[],null,[],[],null,null,null,null,1])",
                                  "invalid length 18, expected fewer elements in array"},
        ReadCase<UserPetOverride>{"not a record", "3", "invalid type: integer `3`, expected struct UserPetOverride"}),
    case_name<UserPetOverride>);

TEST(UserPetOverrideWriting, DefaultWritesFourteenKeysAndFloatsKeepTheirPoint) {
    UserPetOverride entry;
    // Set from an integer on purpose: the field is floating point, so the text must say 1.0 and
    // not 1.
    entry.play_preference = 1;
    EXPECT_EQ(pets::user_pet_override_json(entry).dump(),
              R"({"sex":"unknown","breed":"","temperament":"balanced","ageGroup":"adult","birthday":"",)"
              R"("mealTimes":["08:30","18:30"],"sleepWindow":["23:30","07:00"],"playPreference":1.0,)"
              R"("attentionSeeking":0.45,"sourcePhotoPaths":[],"referenceSelection":null,"generatedImagePaths":[],)"
              R"("generatedVideoPaths":[],"petVideoPath":null})");
    entry.companion_id = "c";
    // Unlike petVideoPath, which is written as null, companionId is left out while it has no
    // value. Setting it therefore takes the object from fourteen keys to fifteen.
    EXPECT_EQ(pets::user_pet_override_json(entry).size(), 15u);
}

TEST(RecordWriting, WhatIsWrittenReadsBackTheSame) {
    // Holds values that a careless writer could lose: a repeated photo, an empty path, a summary
    // with outer spaces, a nested selection with nulls, and 0.1, which has no exact binary form
    // and must still read back equal.
    auto profile = pets::read_pet_profile_text(
        R"({"id":"p","serverId":"s","species":"cat","sourcePhotoPaths":["a","a",""],"referenceSelection":)"
        R"({"sourcePhotoSignature":"a","acceptedPhotoPaths":["a"],"skippedPhotoPaths":[],"identityAnchorPath":null,)"
        R"("poseReferencePaths":[{"poseNumber":3,"photoPath":null}],"summary":" s ","identityFeatures":null},)"
        R"("playPreference":0.1})");
    ASSERT_TRUE(profile) << profile.error();
    // Dumped with an indent of two, so the reader also meets line breaks and spaces between the
    // tokens.
    auto again = pets::read_pet_profile_text(pets::pet_profile_json(*profile).dump(2));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *profile);

    auto pet = pets::read_cached_server_pet_text(R"({"serverId":"s","ageYears":-4})");
    ASSERT_TRUE(pet);
    // Fifteen keys although just two were given: fields without a value are written too. The age
    // of -4 then has to survive the round trip below, as neither the writer nor the reader limits
    // it.
    EXPECT_EQ(pets::cached_server_pet_json(*pet).size(), 15u);
    EXPECT_EQ(*pets::read_cached_server_pet_text(pets::cached_server_pet_json(*pet).dump()), *pet);
}

// ---------------------------------------------------------------- UserPetCache

class UserPetCacheReading : public testing::TestWithParam<ReadCase<UserPetCache>> {};

TEST_P(UserPetCacheReading, ReadsByTheRecordRules) {
    expect_reads<UserPetCache>(GetParam(), pets::read_user_pet_cache_text, pets::read_user_pet_cache_value);
}

// The cache has three fields, in array form pets, overrides and active pet, so four elements are
// refused. Repeats are treated in two ways: a key of a record may not occur twice, but in the map
// of overrides the later entry for a pet replaces the earlier one. One bad pet fails the whole
// cache instead of being skipped.
INSTANTIATE_TEST_SUITE_P(
    Documents, UserPetCacheReading,
    testing::Values(
        ReadCase<UserPetCache>{"empty object", "{}", "", [](const UserPetCache& c) { EXPECT_EQ(c, UserPetCache{}); }},
        ReadCase<UserPetCache>{"empty array", " [] \n", "", [](const UserPetCache& c) { EXPECT_EQ(c, UserPetCache{}); }},
        ReadCase<UserPetCache>{"active twice", R"({"activePetId":null,"activePetId":"a"})",
                               "duplicate field `activePetId`"},
        ReadCase<UserPetCache>{"pets null", R"({"userPets":null})", "invalid type: null, expected a sequence"},
        ReadCase<UserPetCache>{"overrides null", R"({"userPetOverrides":null})", "invalid type: null, expected a map"},
        ReadCase<UserPetCache>{"miscased key skipped", R"({"UserPets":[1],"x":{"y":[[[]]]}})", "",
                               [](const UserPetCache& c) { EXPECT_TRUE(c.user_pets.empty()); }},
        ReadCase<UserPetCache>{"one bad pet fails the file", R"({"userPets":[{"serverId":"a"},{"serverId":1}]})",
                               "invalid type: integer `1`, expected a string"},
        ReadCase<UserPetCache>{"a repeated serverId keeps the later override",
                               R"({"userPetOverrides":{"s":{"sex":"boy"},"s":{"sex":"girl"}}})", "",
                               [](const UserPetCache& c) { EXPECT_EQ(c.user_pet_overrides.at("s").sex, "girl"); }},
        ReadCase<UserPetCache>{"a record inside the map still refuses repeats",
                               R"({"userPetOverrides":{"s":{"sex":"boy","sex":"girl"}}})", "duplicate field `sex`"},
        ReadCase<UserPetCache>{"four elements", "[[],{},null,1]", "invalid length 4, expected fewer elements in array"},
        ReadCase<UserPetCache>{"relations are not checked", R"([[{"serverId":"a"},{"serverId":"a"}],{"zz":{}},"q"])",
                               "",
                               [](const UserPetCache& c) {
                                   // Two pets share an id, "zz" has an override but no pet, and
                                   // "q" is active without being listed. The reader keeps them
                                   // all; normalize_user_pet_cache is what drops overrides and
                                   // active ids without a pet.
                                   EXPECT_EQ(c.user_pets.size(), 2u);
                                   EXPECT_TRUE(c.user_pet_overrides.contains("zz"));
                                   EXPECT_EQ(c.active_pet_id, "q");
                               }},
        ReadCase<UserPetCache>{"not a record", "null", "invalid type: null, expected struct UserPetCache"}),
    case_name<UserPetCache>);

TEST(UserPetCacheText, TrailingTextAndBrokenJsonFail) {
    // A complete record at the start is not enough: anything but white space after it fails the
    // read, whether it is a second document or a stray word. An empty text and one that is cut off
    // fail as well, rather than giving an empty cache.
    EXPECT_FALSE(pets::read_user_pet_cache_text("{} {}"));
    EXPECT_FALSE(pets::read_user_pet_cache_text("{} x"));
    EXPECT_FALSE(pets::read_user_pet_cache_text(""));
    EXPECT_FALSE(pets::read_user_pet_cache_text(R"({"userPets":[)"));
}

}  // namespace
