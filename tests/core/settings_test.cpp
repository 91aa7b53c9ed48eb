/*
 * Pins down how settings text becomes a record, how a record is normalised, how it is written, and
 * how start-up and saving treat the file on disk. Reading is strict about types, ranges and
 * repeated known keys but ignores unknown ones; normalising then repairs values the reader let
 * through. The table tests pair a JSON text with an expected error or a check on the resulting
 * record. The file tests use a fixture with a temporary home, where `persist_settings` replaces
 * settings.json and `init_settings` decides between first run, older file, usable file and
 * unusable file.
 */
#include "core/settings.hpp"

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/test_data.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using core::Settings;

namespace {

// Reads bytes as they are, so byte-order marks and invalid UTF-8 survive for comparison. A missing
// file gives an empty string.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the data folder when needed and replaces earlier content. The stream closes on return, so
// the code under test sees the whole file.
void write_whole(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Keeps the order in which the object yields its members, because the key order tests compare that
// order and not just the set of names.
std::vector<std::string> keys_of(const base::Json& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.items()) keys.push_back(member.key());
    return keys;
}

std::vector<std::string> pet_ids(const Settings& settings) {
    std::vector<std::string> ids;
    for (const auto& profile : settings.pets) ids.push_back(profile.id);
    return ids;
}

// A refused text fails the test but does not stop it; the defaults stand in so that the caller
// still has a record to look at.
Settings read_ok(const std::string& text) {
    auto read = core::read_settings_text(text);
    EXPECT_TRUE(read) << text << ": " << read.error();
    return read ? *read : core::default_settings();
}

// The reader leaves odd values as written, so this is the way to see what both steps make of a
// text together.
Settings normalized(const std::string& text) { return core::normalize_settings(read_ok(text)); }

// Builds the array form of a record with its first count fields, for example `["a",60]` for 2. The
// list holds 22 values: one for each of the 21 fields and one too many, so count must not exceed
// 22.
std::string fields_array(std::size_t count) {
    // Every field's default in read order, so only the count matters.
    const std::vector<std::string> values = {
        "\"a\"", "60", "true", "1", "\"ko\"", "true", "[1,2]", "false", "null", "0.5", "[]",
        "false", "\"more\"", "true", "true", "true", "[10,20]", "[]", "{}", "null", "null", "0"};
    std::string text = "[";
    // The comma goes before each value but the first, which leaves none trailing at any count.
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + values[i];
    return text + "]";
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* name;
    // The raw settings text, which need not be valid JSON or even valid UTF-8.
    std::string text;
    std::string error_part;  // empty: the read succeeds
    // May stay empty when it is enough that the text reads without error.
    std::function<void(const Settings&)> check = nullptr;
};

// Repeats of a known field are refused at any depth, and the older name of the main window
// position counts as the same field. Unknown keys may repeat, and so may a serverId in the
// override map, since that is data and no field name.
TEST(SettingsRead, TextCases) {
    const std::vector<ReadCase> cases = {
        {"repeated key", R"({"petScale":1.0,"petScale":1.5})", "duplicate field `petScale`"},
        {"position and its older name together", R"({"mainWindowPosition":{"x":1},"mainWindowGeometry":{"x":2}})",
         "duplicate field `mainWindowPosition`"},
        {"older name of the position repeated", R"({"mainWindowGeometry":{"x":1},"mainWindowGeometry":{"x":2}})",
         "duplicate field `mainWindowPosition`"},
        {"repeated field after a repeated unknown key", R"({"z":1,"z":2,"locale":"ko","locale":"ja"})",
         "duplicate field `locale`"},
        {"repeated coordinate", R"({"petPosition":{"x":1,"y":2,"x":3}})", "duplicate field `x`"},
        {"repeated coordinate in the array form", R"(["a",60,true,0,"en",false,{"y":1,"y":2}])",
         "duplicate field `y`"},
        {"repeated unknown keys are skipped",
         R"({"later":1,"locale":"ko","later":{"a":1,"a":2},"petPosition":{"x":1,"z":0,"z":1}})", "",
         [](const Settings& s) {
             // Both "later" and the "z" inside the position are repeated, yet the known fields
             // around them are read normally.
             EXPECT_EQ(s.locale, "ko");
             EXPECT_EQ(s.pet_position->x, 1);
         }},
        {"repeated field of a pet's own record", R"({"pets":[{"id":"a","name":"x","name":"y"}]})",
         "duplicate field `name`"},
        {"repeated field deep in a pet record", R"({"userPetOverrides":{"s":[[],"",{},"","",[],[],0,0,[],)"
                                                R"({"poseReferencePaths":[{"poseNumber":1,"poseNumber":2}]}]}})",
         "duplicate field `poseNumber`"},
        {"repeated unknown key of a pet record", R"({"pets":[{"id":"a","z":1,"z":2}],"petProfile":{"q":0,"q":1}})",
         "", [](const Settings& s) { EXPECT_EQ(s.pets.at(0).id, "a"); }},
        {"repeated serverId of the override map keeps the later", R"({"userPetOverrides":{"s":{"sex":"boy"},)"
                                                                 R"("s":{"sex":"girl"}}})",
         "", [](const Settings& s) { EXPECT_EQ(s.user_pet_overrides.at("s").sex, "girl"); }},
        {"older name of the main window position", R"({"petPosition":null,"mainWindowGeometry":{"x":10,"y":20}})", "",
         [](const Settings& s) {
             // A null position means none is stored, which differs from an object with a missing
             // coordinate.
             EXPECT_FALSE(s.pet_position);
             ASSERT_TRUE(s.main_window_position);
             EXPECT_EQ(s.main_window_position->x, 10);
             EXPECT_EQ(s.main_window_position->y, 20);
             // The older name is accepted on reading but not written again; the value moves to
             // mainWindowPosition.
             const auto page = core::serialize_settings(s);
             EXPECT_FALSE(page.contains("mainWindowGeometry"));
             EXPECT_EQ(page["mainWindowPosition"].dump(), R"({"x":10,"y":20})");
         }},
        {"position with x only", R"({"petPosition":{"x":5}})", "",
         [](const Settings& s) {
             // ASSERT_TRUE leaves just this lambda on failure, which is enough to protect the
             // dereferences after it.
             ASSERT_TRUE(s.pet_position);
             EXPECT_EQ(s.pet_position->x, 5);
             // A coordinate that is left out counts as 0 and does not make the position invalid.
             EXPECT_EQ(s.pet_position->y, 0);
         }},
        {"position as array", R"({"petPosition":[-3,4]})", "",
         [](const Settings& s) {
             // In the array form the place decides: x first, then y.
             ASSERT_TRUE(s.pet_position);
             EXPECT_EQ(s.pet_position->x, -3);
             EXPECT_EQ(s.pet_position->y, 4);
         }},
        {"position extremes", R"({"petPosition":{"x":-2147483648,"y":2147483647}})", "",
         [](const Settings& s) {
             // Both ends of the 32-bit range are allowed. One step beyond, 2147483648, is refused
             // by a later row and not wrapped.
             EXPECT_EQ(s.pet_position->x, std::numeric_limits<std::int32_t>::min());
             EXPECT_EQ(s.pet_position->y, std::numeric_limits<std::int32_t>::max());
         }},
        {"position fraction", R"({"petPosition":{"x":1.5}})", "expected i32"},
        {"position whole float", R"({"petPosition":{"y":2.0}})", "floating point `2.0`, expected i32"},
        {"position null member", R"({"petPosition":{"x":null}})", "invalid type: null, expected i32"},
        {"position beyond 32 bits", R"({"petPosition":{"x":2147483648}})", "expected i32"},
        {"position array too long", R"({"petPosition":[1,2,3]})", "invalid length 3"},
        {"pet position of wrong type", R"({"petPosition":"x"})", "expected struct PetWindowPosition"},
        {"main position of wrong type", R"({"mainWindowPosition":true})", "expected struct MainWindowPosition"},
        {"record of wrong type", R"("x")", "invalid type: string \"x\", expected struct Settings"},
        {"unknown keys anywhere", R"({"later":{"deep":[1,{"a":2}]},"petPosition":{"x":1,"z":"q","y":2},"x":null})",
         "",
         [](const Settings& s) {
             // The unknown "z" stands between x and y and must not disturb either.
             EXPECT_EQ(s.pet_position->x, 1);
             EXPECT_EQ(s.pet_position->y, 2);
             // Unknown keys are not carried along, so writing the record again loses them.
             const auto page = core::serialize_settings(s);
             EXPECT_FALSE(page.contains("later"));
             EXPECT_EQ(page["petPosition"].dump(), R"({"x":1,"y":2})");
         }},
        {"duration is read as written", R"({"durationSeconds":45})", "",
         [](const Settings& s) { EXPECT_EQ(s.duration_seconds, 45u); }},
        {"duration largest", R"({"durationSeconds":18446744073709551615})", "",
         [](const Settings& s) { EXPECT_EQ(s.duration_seconds, std::numeric_limits<std::uint64_t>::max()); }},
        {"duration negative", R"({"durationSeconds":-1})", "invalid value: integer `-1`, expected u64"},
        {"duration whole float", R"({"durationSeconds":30.0})", "expected u64"},
        {"duration exponent", R"({"durationSeconds":3e1})", "expected u64"},
        {"duration beyond 64 bits", R"({"durationSeconds":18446744073709551616})", "expected u64"},
        {"migration version beyond 32 bits", R"({"launchAtStartupMigrationVersion":4294967296})", "expected u32"},
        {"scale integer becomes float", R"({"petScale":2})", "",
         [](const Settings& s) { EXPECT_EQ(s.pet_scale, 2.0); }},
        {"scale null", R"({"petScale":null})", "invalid type: null, expected f64"},
        {"text null", R"({"locale":null})", "expected a string"},
        {"bool as number", R"({"petEnabled":1})", "expected a boolean"},
        {"panel size", R"({"askPanelSize":[300,400.5]})", "",
         [](const Settings& s) {
             // The integer 300 is taken as 300.0 here, whereas fields for whole numbers refuse
             // 30.0. Widening works in one direction.
             ASSERT_TRUE(s.ask_panel_size);
             EXPECT_EQ((*s.ask_panel_size)[0], 300.0);
             EXPECT_EQ((*s.ask_panel_size)[1], 400.5);
         }},
        {"panel size null", R"({"askPanelSize":null})", "", [](const Settings& s) { EXPECT_FALSE(s.ask_panel_size); }},
        {"panel size too short", R"({"askPanelSize":[1]})", "invalid length 1"},
        {"panel size too long", R"({"askPanelSize":[1,2,3]})", "invalid length 3"},
        {"panel size text", R"({"askPanelSize":["a",2]})", "expected f64"},
        {"older keys", R"({"petProfile":{"id":"old"},"petVideoPath":"/v.mp4"})", "",
         [](const Settings& s) {
             // The reader still fills these two older fields; it is normalising that drops them.
             ASSERT_TRUE(s.pet_profile);
             EXPECT_EQ(s.pet_profile->id, "old");
             EXPECT_EQ(s.pet_video_path, "/v.mp4");
         }},
        {"older keys null", R"({"petProfile":null,"petVideoPath":null})", ""},
        {"pet profile as array", R"({"pets":[["a",null,"builtin"]]})", "",
         [](const Settings& s) {
             // A pet may also be an array, with the id in first place and the source in third. The
             // null between them is accepted.
             ASSERT_EQ(s.pets.size(), 1u);
             EXPECT_EQ(s.pets[0].id, "a");
             EXPECT_EQ(s.pets[0].source, "builtin");
         }},
        {"pet profile of wrong shape", R"({"pets":[{"id":"a"},5]})", "invalid type: integer `5`, expected struct PetProfile"},
        {"pet id of wrong type", R"({"pets":[{"id":5}]})", "expected a string"},
        {"pets not a list", R"({"pets":{}})", "expected a sequence"},
        {"overrides not a map", R"({"userPetOverrides":[]})", "expected a map"},
        {"array form", R"(["a",60,true])", "",
         [](const Settings& s) {
             // Three values fill the first three fields in read order, and the fields after them
             // keep their defaults, as the frequency shows.
             EXPECT_EQ(s.active_pet_id, "a");
             EXPECT_EQ(s.duration_seconds, 60u);
             EXPECT_TRUE(s.launch_at_startup);
             EXPECT_EQ(s.wellness_frequency, "balanced");
         }},
        {"array form with all 21 values", fields_array(21), "",
         [](const Settings& s) {
             // Read order is not the order of the written file: the migration version comes fourth
             // here, ahead of the locale, but near the end in settings.json. These checks pick
             // fields from several places so that a shifted field shows up.
             EXPECT_EQ(s.locale, "ko");
             EXPECT_EQ(s.main_window_position->y, 2);
             EXPECT_EQ(s.pet_scale, 0.5);
             EXPECT_EQ(s.wellness_frequency, "more");
             EXPECT_EQ((*s.ask_panel_size)[1], 20.0);
         }},
        {"array form with 22 values", fields_array(22), "invalid length 22"},
        {"byte-order mark", "\xEF\xBB\xBF{\"locale\":\"ko\"}", "",
         [](const Settings& s) { EXPECT_EQ(s.locale, "ko"); }},
        {"invalid UTF-8", "{\"locale\":\"\xC3\x28\"}", "UTF-8"},
        {"trailing text", R"({"locale":"ko"} x)", "syntax error"},
        {"empty text", "", "syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = core::read_settings_text(c.text);
        // An empty error_part marks a text that must read. Otherwise it has to occur somewhere in
        // the error, which leaves the exact wording to the next test.
        if (c.error_part.empty()) {
            ASSERT_TRUE(read) << read.error();
            if (c.check) c.check(*read);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
        }
    }
}

// The whole text of each kind of refusal; a page or the log shows it as it stands.
TEST(SettingsRead, RefusalTextsExactly) {
    // When a text has several faults, the first in the text is reported: petEnabled stands before
    // locale in one row and is named, although locale comes earlier in read order. A repeated
    // known field goes ahead of type errors, as the row with pets written as a map shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"petPosition":[1,2,3]})", "invalid length 3, expected struct PetWindowPosition with at most 2 elements"},
        {R"({"mainWindowGeometry":[1,2,3]})",
         "invalid length 3, expected struct MainWindowPosition with at most 2 elements"},
        {fields_array(22), "invalid length 22, expected struct Settings with at most 21 elements"},
        {R"({"petPosition":"x"})", "invalid type: string \"x\", expected struct PetWindowPosition"},
        {R"({"petPosition":{"x":1.5}})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"petPosition":{"y":-2147483649}})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"askPanelSize":[1]})", "invalid length 1, expected an array of length 2"},
        {R"({"askPanelSize":"a"})", "invalid type: string \"a\", expected an array of length 2"},
        {R"({"askPanelSize":[1,null]})", "invalid type: null, expected f64"},
        {R"({"durationSeconds":30.0})", "invalid type: floating point `30.0`, expected u64"},
        {R"({"durationSeconds":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"launchAtStartupMigrationVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"locale":null})", "invalid type: null, expected a string"},
        {R"({"petEnabled":1,"locale":null})", "invalid type: integer `1`, expected a boolean"},
        {R"({"pets":{}})", "invalid type: map, expected a sequence"},
        {R"({"userPetOverrides":[]})", "invalid type: sequence, expected a map"},
        {R"({"userPetOverrides":{"s":{"mealTimes":[1]}}})", "invalid type: integer `1`, expected a string"},
        {R"({"petProfile":5})", "invalid type: integer `5`, expected struct PetProfile"},
        {R"({"userPets":[{"ageYears":1.5}]})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"petVideoPath":false})", "invalid type: boolean `false`, expected a string"},
        // A repeat inside a value that is no record is no field's repeat.
        {R"({"petScale":{"a":1,"a":2}})", "invalid type: map, expected f64"},
        // The pets' records are known whatever the form around them.
        {R"({"pets":{"a":{"name":1,"name":2}}})", "duplicate field `name`"},
        {R"({"userPetOverrides":[{"sex":"a","sex":"b"}]})", "duplicate field `sex`"},
        {R"([0,0,0,0,0,0,0,0,0,0,[{"z":0,"referenceSelection":{"summary":"a","summary":"b"}}]])",
         "duplicate field `summary`"},
    };
    // Compares for equality, so a changed word or number format in a message fails here even if
    // the part tested above still matches.
    for (const auto& [text, error] : cases) {
        const auto read = core::read_settings_text(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), error) << text;
    }
}

TEST(SettingsRead, ValueReaderFollowsTheSameRules) {
    // A page's argument arrives already parsed: no repeated keys can survive that,
    // but the alias pair and the literal kinds still count.
    auto alias = base::Json::parse(R"({"mainWindowGeometry":{"x":1},"mainWindowPosition":{"x":2}})");
    // The two names are different keys, so both survive parsing. The reader itself has to notice
    // that they fill one field.
    auto read = core::read_settings_value(alias);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "duplicate field `mainWindowPosition`");

    // A fraction part is refused even when it is zero, so the parsed value must still know whether
    // its number was written as 30 or 30.0.
    EXPECT_FALSE(core::read_settings_value(base::Json::parse(R"({"durationSeconds":30.0})")));
    EXPECT_FALSE(core::read_settings_value(base::Json::parse(R"({"petPosition":{"x":1.5}})")));
    // An empty object is valid and gives the defaults. The comparison uses the page form, which
    // leaves out the migration version and localeInitialized.
    auto absent = core::read_settings_value(base::Json::object());
    ASSERT_TRUE(absent);
    EXPECT_EQ(core::serialize_settings(*absent), core::serialize_settings(core::default_settings()));
}

// ---------------------------------------------------------------- normalisation

struct NormalizeCase {
    // Shown through SCOPED_TRACE, so that a failing check inside a lambda can be traced to its
    // row.
    const char* name;
    std::string text;
    // Must be set in each row, because the loop calls it without testing for an empty function as
    // the read table does.
    std::function<void(const Settings&)> check;
};

// Out-of-range numbers are clamped or replaced, texts are trimmed, built-in pets are dropped, ids
// are made unique and the active pet is repaired. A row gives just the fields it needs, so the
// others come from the defaults.
TEST(SettingsNormalize, Cases) {
    const std::vector<NormalizeCase> cases = {
        {"frequency capitalised", R"({"wellnessFrequency":"Less"})",
         [](const Settings& s) { EXPECT_EQ(s.wellness_frequency, "balanced"); }},
        {"frequency with a space", R"({"wellnessFrequency":" less"})",
         [](const Settings& s) { EXPECT_EQ(s.wellness_frequency, "balanced"); }},
        {"frequency known", R"({"wellnessFrequency":"more"})",
         [](const Settings& s) { EXPECT_EQ(s.wellness_frequency, "more"); }},
        {"duration unknown", R"({"durationSeconds":45})", [](const Settings& s) { EXPECT_EQ(s.duration_seconds, 30u); }},
        {"duration known", R"({"durationSeconds":1800})",
         [](const Settings& s) { EXPECT_EQ(s.duration_seconds, 1800u); }},
        {"duration zero", R"({"durationSeconds":0})", [](const Settings& s) { EXPECT_EQ(s.duration_seconds, 30u); }},
        {"scale small", R"({"petScale":0.1})", [](const Settings& s) { EXPECT_EQ(s.pet_scale, 0.25); }},
        {"scale large", R"({"petScale":2.5})", [](const Settings& s) { EXPECT_EQ(s.pet_scale, 1.8); }},
        {"scale in range", R"({"petScale":1.25})", [](const Settings& s) { EXPECT_EQ(s.pet_scale, 1.25); }},
        {"locale", R"({"locale":" ja_JP "})", [](const Settings& s) { EXPECT_EQ(s.locale, "ja"); }},
        {"locale unknown", R"({"locale":"zh-TW"})", [](const Settings& s) { EXPECT_EQ(s.locale, "en"); }},
        {"blank and repeated ids", R"({"pets":[{"id":""},{"id":"a"},{"id":"a"},{"id":" "}]})",
         [](const Settings& s) {
             // The number is the profile's place counted from 1. The blank first id becomes pet-1,
             // the second "a" stands third and becomes a-3, and the id made of one space counts as
             // blank and becomes pet-4.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"pet-1", "a", "a-3", "pet-4"}));
         }},
        {"suffixed id already taken before", R"({"pets":[{"id":"a"},{"id":"a-3"},{"id":"a"}]})",
         [](const Settings& s) {
             // The third profile would become a-3, but that id is taken, so a further suffix gives
             // a-3-2.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"a", "a-3", "a-3-2"}));
         }},
        // Only the ids before a profile count: a later id that a rewrite
        // happens to produce is itself rewritten when its turn comes.
        {"suffixed id given later", R"({"pets":[{"id":"a"},{"id":"a"},{"id":"a-2"}]})",
         [](const Settings& s) {
             // The second "a" becomes a-2 first. The given a-2 in third place then repeats an
             // earlier id and becomes a-2-3.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"a", "a-2", "a-2-3"}));
         }},
        {"suffixes taken at several depths", R"({"pets":[{"id":"a"},{"id":"a-3"},{"id":"a"},{"id":"a-3-2"}]})",
         [](const Settings& s) {
             // The third profile finds a-3 taken and becomes a-3-2. That makes the given a-3-2 in
             // fourth place a repeat, so it ends as a-3-2-4.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"a", "a-3", "a-3-2", "a-3-2-4"}));
         }},
        {"filled id collides with a given one", R"({"pets":[{"id":"pet-2"},{"id":""},{"id":"pet-2-2"}]})",
         [](const Settings& s) {
             // The blank second id would be filled as pet-2, which is taken, so it becomes
             // pet-2-2. The third profile then repeats that and gets its own place, 3, appended.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"pet-2", "pet-2-2", "pet-2-2-3"}));
         }},
        {"a rewritten id repeated twice", R"({"pets":[{"id":"a"},{"id":"a-2"},{"id":"a"},{"id":"a-3"}]})",
         [](const Settings& s) {
             // Here a-3 is still free when the third profile needs it, so the given a-3 in fourth
             // place is the one that has to change, to a-3-4.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"a", "a-2", "a-3", "a-3-4"}));
         }},
        {"built-in pet dropped and active falls back",
         R"({"activePetId":"default-pet","pets":[{"id":"default-pet"},{"id":"x"}]})",
         [](const Settings& s) {
             // The default pet is removed from the list, so an active id naming it would point
             // nowhere. The first pet that remains takes over.
             EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"x"}));
             EXPECT_EQ(s.active_pet_id, "x");
         }},
        {"built-in source whatever the id", R"({"pets":[{"id":"mine","source":"builtin"},{"id":"y"}]})",
         [](const Settings& s) { EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"y"})); }},
        {"built-in ids trimmed and species ids", R"({"pets":[{"id":" e74a6303-b8cd-4fca-8b92-1a20ee8e25aa "},
            {"id":"builtin-cat"},{"id":"pet-1778690947501"},{"id":"z"}]})",
         [](const Settings& s) { EXPECT_EQ(pet_ids(s), (std::vector<std::string>{"z"})); }},
        {"active pet present stays", R"({"activePetId":"y","pets":[{"id":"x"},{"id":"y"}]})",
         [](const Settings& s) { EXPECT_EQ(s.active_pet_id, "y"); }},
        {"active pet compared untrimmed", R"({"activePetId":" y","pets":[{"id":"x"},{"id":"y"}]})",
         [](const Settings& s) { EXPECT_EQ(s.active_pet_id, "x"); }},
        {"active built-in falls back", R"({"activePetId":"builtin-dog","pets":[{"id":"x"}]})",
         [](const Settings& s) { EXPECT_EQ(s.active_pet_id, "x"); }},
        {"active account pet stays", R"({"activePetId":"s2","pets":[{"id":"x"}],"userPets":[{"serverId":"s2"}]})",
         [](const Settings& s) { EXPECT_EQ(s.active_pet_id, "s2"); }},
        {"active falls back to an account pet", R"({"activePetId":"default-pet","userPets":[{"serverId":"s1"}]})",
         [](const Settings& s) { EXPECT_EQ(s.active_pet_id, "s1"); }},
        {"active with nothing to fall back to", R"({"activePetId":"default-pet"})",
         [](const Settings& s) { EXPECT_EQ(s.active_pet_id, ""); }},
        {"account pets filtered", R"({"userPets":[{"serverId":" "},{"name":"n"},{"serverId":" s2 ","n":1}]})",
         [](const Settings& s) {
             // An entry with a blank serverId and one without any are both dropped, since an
             // account pet is found by that id. The id that stays is trimmed.
             ASSERT_EQ(s.user_pets.size(), 1u);
             EXPECT_EQ(s.user_pets[0].server_id, "s2");
         }},
        {"override keys", R"({"userPetOverrides":{" s1 ":{"temperament":"lazy"},"  ":{"name":"b"}}})",
         [](const Settings& s) {
             // Map keys are trimmed like ids, and an override whose key is blank after trimming is
             // dropped.
             ASSERT_EQ(s.user_pet_overrides.size(), 1u);
             EXPECT_EQ(s.user_pet_overrides.at("s1").temperament, "lazy");
         }},
        {"only built-in pets offer onboarding", R"({"pets":[{"id":"default-pet"}]})",
         [](const Settings& s) { EXPECT_TRUE(s.onboarding_eligible); }},
        {"an account pet keeps onboarding off", R"({"pets":[{"id":"default-pet"}],"userPets":[{"serverId":"s"}]})",
         [](const Settings& s) { EXPECT_FALSE(s.onboarding_eligible); }},
        {"no pets removed keeps onboarding off", R"({"pets":[]})",
         [](const Settings& s) { EXPECT_FALSE(s.onboarding_eligible); }},
        {"onboarding already on stays", R"({"onboardingEligible":true,"pets":[{"id":"x"}]})",
         [](const Settings& s) { EXPECT_TRUE(s.onboarding_eligible); }},
        {"profile normalised in place", R"({"pets":[{"name":" Rex ","id":" r1 ","source":"shop","extra":[1]}]})",
         [](const Settings& s) {
             // An unknown source such as "shop" becomes "user", and id and name lose their outer
             // spaces.
             EXPECT_EQ(s.pets[0].id, "r1");
             EXPECT_EQ(s.pets[0].name, "Rex");
             EXPECT_EQ(s.pets[0].source, "user");
         }},
        {"older keys dropped", R"({"petProfile":{"id":"p"},"petVideoPath":"/v"})",
         [](const Settings& s) {
             // The values are discarded, not moved into another field this test looks at, so a
             // later write no longer holds them.
             EXPECT_FALSE(s.pet_profile);
             EXPECT_FALSE(s.pet_video_path);
         }},
        {"everything else unchanged",
         R"({"launchAtStartup":true,"launchAtStartupMigrationVersion":7,"localeInitialized":true,"petEnabled":false,
            "wellnessEnabled":false,"superpowersDiscoveryEligible":true,"askConversationPresent":true,
            "askPanelSize":[1e6,0],"petPosition":[1,2],"mainWindowPosition":[3,4]})",
         [](const Settings& s) {
             // Guards against normalising too much. A migration version of 7 and a panel size of
             // 1e6 by 0 look odd but have to pass through as they are.
             EXPECT_TRUE(s.launch_at_startup);
             EXPECT_EQ(s.launch_at_startup_migration_version, 7u);
             EXPECT_TRUE(s.locale_initialized);
             // Stays false here. Start-up shows the pet regardless, but that is done by
             // init_settings in memory and not by normalising.
             EXPECT_FALSE(s.pet_enabled);
             EXPECT_FALSE(s.wellness_enabled);
             EXPECT_TRUE(s.superpowers_discovery_eligible);
             EXPECT_TRUE(s.ask_conversation_present);
             EXPECT_EQ((*s.ask_panel_size)[0], 1e6);
             EXPECT_EQ(s.pet_position->y, 2);
             EXPECT_EQ(s.main_window_position->x, 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(normalized(c.text));
    }
}

TEST(SettingsNormalize, IdsEndUpUniqueWhateverTheInput) {
    // Each list mixes repeats with ids that a rewrite could produce. By the place rule the first
    // one ends as a, a-2, a-3, a-2-4, a-3-5, a-3-2, a-7.
    const std::vector<std::string> lists = {
        R"([{"id":"a"},{"id":"a"},{"id":"a"},{"id":"a-2"},{"id":"a-3"},{"id":"a-3-2"},{"id":"a"}])",
        R"([{"id":""},{"id":"pet-1"},{"id":"pet-1-2"},{"id":""},{"id":"pet-4"},{"id":"pet-4"}])",
        R"([{"id":"b-2"},{"id":"b"},{"id":"b"},{"id":"b-3"},{"id":"b-3-2"},{"id":"b"},{"id":"b-3"}])",
    };
    for (const auto& list : lists) {
        const auto ids = pet_ids(normalized(R"({"pets":)" + list + "}"));
        // A set drops repeats, so equal sizes mean that no id occurs twice, whatever the ids
        // turned out to be.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << list;
    }
}

TEST(SettingsNormalize, NonFiniteNumbersNeverReachTheFile) {
    // JSON has no way to write these numbers. Stored as null, a scale would be refused on the next
    // start and make the whole file unusable.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Settings settings;
        settings.pet_scale = bad;
        // One good and one bad member: the whole size must go, because half a size is of no use.
        settings.ask_panel_size = std::array<double, 2>{320.0, bad};
        const Settings normal = core::normalize_settings(settings);
        // Infinity becomes the default 1.0 and not the upper limit 1.8, so the check for finite
        // numbers has to come before clamping.
        EXPECT_EQ(normal.pet_scale, 1.0);
        EXPECT_FALSE(normal.ask_panel_size);
        // Even a record written without normalising reads back.
        EXPECT_TRUE(core::read_settings_text(core::settings_file_text(settings)));
    }
}

// ---------------------------------------------------------------- forms

constexpr const char* kDefaultFileText = R"({
  "activePetId": "default-pet",
  "durationSeconds": 30,
  "launchAtStartup": false,
  "locale": "en",
  "mainWindowPosition": null,
  "petEnabled": true,
  "petPosition": null,
  "petScale": 1.0,
  "pets": [],
  "wellnessEnabled": true,
  "wellnessFrequency": "balanced",
  "onboardingEligible": false,
  "superpowersDiscoveryEligible": false,
  "askConversationPresent": false,
  "askPanelSize": null,
  "launchAtStartupMigrationVersion": 0,
  "localeInitialized": false
})";

TEST(SettingsForms, DefaultFileTextExactly) {
    // Compares the complete text, including indentation, key order, 1.0 with its fraction and the
    // lack of a final newline. The account pet stores are empty and therefore do not appear.
    EXPECT_EQ(core::settings_file_text(core::default_settings()), kDefaultFileText);
}

TEST(SettingsForms, KeyOrderOfFileAndPageForms) {
    // Also sets petProfile and petVideoPath, which appear in neither expected list: both forms
    // leave them out even when the record, which is not normalised here, still holds them.
    Settings full = read_ok(R"({"userPets":[{"serverId":"s"}],"userPetOverrides":{"s":{}},
        "petProfile":{"id":"p"},"petVideoPath":"/v","pets":[{"id":"a"}],"askPanelSize":[300,400.5],
        "petPosition":{"x":-1,"y":2},"petScale":0.25})");
    // The order in which the page form must list its keys. The two stores of account pets come
    // last because they are the ones that may be missing.
    const std::vector<std::string> page_keys = {
        "activePetId", "durationSeconds", "launchAtStartup", "locale", "mainWindowPosition", "petEnabled",
        "petPosition", "petScale", "pets", "wellnessEnabled", "wellnessFrequency", "onboardingEligible",
        "superpowersDiscoveryEligible", "askConversationPresent", "askPanelSize", "userPets", "userPetOverrides"};
    std::vector<std::string> file_keys = page_keys;
    // The file form is the page form followed by these two fields that pages do not see.
    file_keys.insert(file_keys.end(), {"launchAtStartupMigrationVersion", "localeInitialized"});

    EXPECT_EQ(keys_of(core::serialize_settings(full)), page_keys);
    const auto file = base::Json::parse(core::settings_file_text(full));
    EXPECT_EQ(keys_of(file), file_keys);

    // Checks how values are written, not just the keys: whole numbers in the panel size gain a
    // fraction, 300 becoming 300.0, while coordinates stay integers.
    const std::string compact = core::serialize_settings(full).dump();
    EXPECT_NE(compact.find(R"("petPosition":{"x":-1,"y":2},"petScale":0.25,"pets":[{"id":"a","serverId":null,)"),
              std::string::npos)
        << compact;
    EXPECT_NE(compact.find(R"("askPanelSize":[300.0,400.5],"userPets":[{"serverId":"s","name":"",)"),
              std::string::npos)
        << compact;
    EXPECT_NE(compact.find(R"("userPetOverrides":{"s":{"sex":"unknown",)"),
              std::string::npos)
        << compact;

    // With nothing in them both stores vanish from the output instead of showing as an empty list
    // and an empty map.
    Settings empty_stores = full;
    empty_stores.user_pets.clear();
    empty_stores.user_pet_overrides.clear();
    EXPECT_EQ(keys_of(core::serialize_settings(empty_stores)),
              std::vector<std::string>(page_keys.begin(), page_keys.end() - 2));
}

// A settings.json as the program writes it, with every kind of field set, reads and is
// written again byte for byte; the page form of the same record is pinned too.
TEST(SettingsForms, StoredFileKeepsItsBytes) {
    // The record is not normalised between reading and writing, so a difference in the bytes comes
    // from the reader or the writer.
    const auto text = test_support::read_test_data("records/settings.json");
    const auto read = core::read_settings_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(core::settings_file_text(*read), text);
    EXPECT_EQ(core::serialize_settings(*read).dump(), test_support::read_test_data("records/settings-page.json"));
}

TEST(SettingsForms, FileFormReadsBackToTheSameRecord) {
    // Normalised first, so the record looks like one the program would hold. Unknown content
    // inside a pet, here the nested "k", takes part in the round trip too.
    const Settings original = normalized(R"({"activePetId":"b","durationSeconds":90,"locale":"ko",
        "mainWindowPosition":{"x":-20,"y":7},"petScale":0.3333333333333333,"pets":[{"id":"a","k":{"n":[1,2.5]}},
        {"id":"b"}],"wellnessFrequency":"less","askPanelSize":[480.25,640],"userPets":[{"serverId":"s"}],
        "userPetOverrides":{"s":{"o":true}},"launchAtStartupMigrationVersion":1,"localeInitialized":true})");
    const std::string text = core::settings_file_text(original);
    const auto again = core::read_settings_text(text);
    ASSERT_TRUE(again) << again.error();
    // Equal text after a second pass shows that writing loses nothing that reading could bring
    // back.
    EXPECT_EQ(core::settings_file_text(*again), text);
    // 0.3333333333333333 needs all its digits. If the writer shortened it, both texts could still
    // agree while the number had drifted.
    EXPECT_EQ(again->pet_scale, original.pet_scale);
}

// ---------------------------------------------------------------- files

class SettingsFiles : public ::testing::Test {
protected:
    // Just names the path; neither the file nor its folder is made by asking for it.
    fs::path file() const { return home.data_dir() / "settings.json"; }
    fs::path corrupt() const { return home.data_dir() / "settings.json.corrupt"; }
    // Sorted because a directory is listed in no fixed order. Comparing the full list also catches
    // leftovers such as settings.json.tmp.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.data_dir())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // googletest builds a new fixture for each test, so each one starts with its own home.
    testing_support::TempHome home;
};

// Without HOME (and its fallback) the data folder cannot be named.
class NoHome {
public:
    // Saves both variables and then removes them. USERPROFILE has to go as well, or it would still
    // lead to a data folder.
    NoHome() {
        for (const char* name : {"HOME", "USERPROFILE"}) {
            const char* value = std::getenv(name);
            // Copies the text before unsetenv, since the pointer from getenv need not stay valid
            // afterwards. An empty optional records that the variable was not set at all.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Puts back what was set before and leaves the others unset. As a local in a test body it runs
    // before the fixture's own members are destroyed.
    ~NoHome() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
        }
    }
    // A copy would write the saved values back a second time, perhaps after something else had
    // changed them.
    NoHome(const NoHome&) = delete;
    NoHome& operator=(const NoHome&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsFiles, PersistCreatesTheFolderAndLeavesNoTemporaryFile) {
    const auto path = core::settings_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, file());
    // Asking for the path must not create the folder; otherwise the check that persist_settings
    // makes it would prove nothing.
    ASSERT_FALSE(fs::exists(home.data_dir()));
    Settings settings;
    settings.locale = "ja";
    ASSERT_TRUE(core::persist_settings(settings));
    EXPECT_EQ(read_whole(file()), core::settings_file_text(settings));
    // The text goes to a temporary file that then replaces settings.json, so one entry means the
    // replacement was completed.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFiles, UnusableFileIsKeptAsideBeforeTheFirstWrite) {
    // An older kept copy is already there. The newer unusable file replaces it, so one copy exists
    // at a time.
    write_whole(corrupt(), "an older unusable file");
    write_whole(file(), R"({"petScale":"big"})");
    ASSERT_TRUE(core::persist_settings(core::default_settings()));
    EXPECT_EQ(read_whole(corrupt()), R"({"petScale":"big"})");
    EXPECT_EQ(read_whole(file()), kDefaultFileText);

    // Once the file reads again, later writes leave the kept copy alone.
    Settings next;
    // Differs from the defaults, so this is a real second write over a file that now reads.
    next.pet_scale = 1.5;
    ASSERT_TRUE(core::persist_settings(next));
    EXPECT_EQ(read_whole(corrupt()), R"({"petScale":"big"})");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"settings.json", "settings.json.corrupt"}));
}

// The unusable file stays in place until the new one replaces it, so a write
// that fails after the copy was kept leaves settings.json as it was: the next
// start is no first run (which would switch launch at login back on and offer
// onboarding again).
TEST_F(SettingsFiles, FailedWriteAfterKeepingTheCopyLeavesTheFileInPlace) {
    // Valid JSON that is refused for the type of petScale. Its localeInitialized key does not
    // count, since nothing is taken from an unusable file.
    const std::string unusable = R"({"petScale":"big","localeInitialized":true})";
    write_whole(file(), unusable);
    // A folder where the temporary file would go makes the write itself fail.
    fs::create_directories(home.data_dir() / "settings.json.tmp");
    EXPECT_FALSE(core::persist_settings(core::default_settings()));
    EXPECT_EQ(read_whole(file()), unusable);
    EXPECT_EQ(read_whole(corrupt()), unusable);
    // The file still exists, and its presence alone rules out a first run even though its content
    // cannot be used.
    EXPECT_FALSE(core::init_settings({"en"}).first_run);

    // The folder is empty, so a plain remove is enough. With the way clear the same write goes
    // through, and keeping the copy a second time does no harm.
    fs::remove(home.data_dir() / "settings.json.tmp");
    ASSERT_TRUE(core::persist_settings(core::default_settings()));
    EXPECT_EQ(read_whole(file()), kDefaultFileText);
    EXPECT_EQ(read_whole(corrupt()), unusable);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"settings.json", "settings.json.corrupt"}));
}

TEST_F(SettingsFiles, UnreadableFileIsKeptByALink) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
    const std::string unusable = "{";
    write_whole(file(), unusable);
    // Without read permission the bytes cannot be copied, so the file has to be kept by giving it
    // the second name.
    fs::permissions(file(), fs::perms::none);
    ASSERT_TRUE(core::persist_settings(core::default_settings()));
    // A link shares the file's mode, so the kept copy is as unreadable as the original was until
    // the test grants itself access.
    fs::permissions(corrupt(), fs::perms::owner_read);
    EXPECT_EQ(read_whole(corrupt()), unusable);
    EXPECT_EQ(read_whole(file()), kDefaultFileText);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"settings.json", "settings.json.corrupt"}));
}

// Text from outside may be hostile: nesting that would exhaust the stack of a
// recursive reader is an unusable file like any other. A large file of
// unknown keys (a megabyte) still reads.
TEST_F(SettingsFiles, HostileAndLargeFiles) {
    // 200,000 brackets deep. A reader that calls itself for each level would run out of stack long
    // before the end.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    // The nesting stands at the top, inside a known field and under an unknown key. The last
    // matters because skipping a value must not recurse without limit either.
    for (const std::string& text : {deep, R"({"pets":)" + deep + "}", R"({"x":)" + deep + "}"}) {
        write_whole(file(), text);
        const auto load = core::init_settings({"ja"});
        EXPECT_FALSE(load.first_run);
        // Japanese is on offer but the defaults stay in English, because no language is chosen for
        // an unusable file.
        EXPECT_EQ(load.settings.locale, "en");
        EXPECT_EQ(read_whole(file()), text);
    }

    std::string large = R"({"locale":"ko","localeInitialized":true)";
    // The size ends the loop and i just keeps the keys distinct, so the file passes one megabyte
    // without a repeated key.
    for (int i = 0; large.size() < 1024 * 1024; ++i) large += ",\"unknown" + std::to_string(i) + "\":\"value\"";
    large += "}";
    write_whole(file(), large);
    const auto load = core::init_settings({"ja"});
    // The large file was really read: its language and its mark that the choice is made both win
    // over the system's Japanese.
    EXPECT_EQ(load.settings.locale, "ko");
}

TEST_F(SettingsFiles, UsableFilesAreReplacedWithoutACopy) {
    // A leading byte-order mark does not make a file unusable, so it must not lead to a kept copy
    // either.
    for (const std::string& usable : {std::string(R"({"locale":"ko"})"), std::string("\xEF\xBB\xBF{}")}) {
        write_whole(file(), usable);
        ASSERT_TRUE(core::persist_settings(core::default_settings()));
        EXPECT_FALSE(fs::exists(corrupt()));
        EXPECT_EQ(read_whole(file()), kDefaultFileText);
    }
}

TEST_F(SettingsFiles, UnknownFolderAnswersUnknownPath) {
    NoHome no_home;
    EXPECT_EQ(core::settings_path().error(), "unknown path");
    // The write passes on the error from naming the path and does not put its own text in its
    // place.
    EXPECT_EQ(core::persist_settings(core::default_settings()).error(), "unknown path");
}

// ---------------------------------------------------------------- start-up load

TEST_F(SettingsFiles, FirstRunChoosesJapaneseAndWritesAtOnce) {
    // The first entry of the list is the preferred language, and its region is dropped: "ja-JP"
    // gives "ja".
    const auto load = core::init_settings({"ja-JP", "en-US"});
    EXPECT_TRUE(load.first_run);
    // The migration is for files from earlier runs. A first run has none to bring up to date,
    // although version 0 is what gets written.
    EXPECT_FALSE(load.launch_at_startup_migration_pending);
    EXPECT_EQ(load.settings.locale, "ja");
    EXPECT_TRUE(load.settings.onboarding_eligible);
    const auto written = base::Json::parse(read_whole(file()));
    EXPECT_EQ(written["locale"], "ja");
    EXPECT_EQ(written["localeInitialized"], true);
    EXPECT_EQ(written["onboardingEligible"], true);
    // Loading alone writes 0. In a whole program start the stored version is 1 by the end, once
    // the login entry has been dealt with.
    EXPECT_EQ(written["launchAtStartupMigrationVersion"], 0);
}

TEST_F(SettingsFiles, FirstRunWithOtherLanguagesUsesTheDefault) {
    // Japanese in second place is not considered: the first language is French, which is not
    // supported, so the default is used. An empty list gives the default too.
    for (const auto& languages : {std::vector<std::string>{"fr-FR", "ja-JP"}, std::vector<std::string>{}}) {
        // Without this the second pass would find the file written by the first and would be no
        // first run.
        fs::remove_all(home.data_dir());
        const auto load = core::init_settings(languages);
        EXPECT_TRUE(load.first_run);
        EXPECT_EQ(load.settings.locale, "en");
        EXPECT_EQ(base::Json::parse(read_whole(file()))["locale"], "en");
    }
}

struct OlderFileCase {
    const char* name;
    // What the older file says, which may be a language the program does not support.
    std::string locale_in_file;
    // The system's languages, most preferred first.
    std::vector<std::string> languages;
    std::string expected_locale;
};

TEST_F(SettingsFiles, OlderFileGetsTheLanguageChoiceAndIsRewritten) {
    // A supported language other than English in the file is kept, since someone must have chosen
    // it. English may be a mere default, so the system's choice replaces it, and Spanish counts as
    // English after normalising.
    const std::vector<OlderFileCase> cases = {
        {"korean file on an English system", "ko", {"en-US"}, "ko"},
        {"English file on a Korean system", "en", {"ko-KR"}, "ko"},
        {"Spanish file on a French system", "es", {"fr"}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has no localeInitialized key, which is what marks the file as older. The keys at the end
        // are one obsolete and one unknown.
        write_whole(file(), R"({"locale":")" + c.locale_in_file + R"(","petEnabled":false,"petVideoPath":"/v","z":1})");
        const auto load = core::init_settings(c.languages);
        EXPECT_FALSE(load.first_run);
        // The version is absent and so reads as 0, which leaves the launch at login step still to
        // be done.
        EXPECT_TRUE(load.launch_at_startup_migration_pending);
        EXPECT_EQ(load.settings.locale, c.expected_locale);
        EXPECT_TRUE(load.settings.locale_initialized);
        EXPECT_FALSE(load.settings.onboarding_eligible);
        // The file says false, yet the pet is shown after each start.
        EXPECT_TRUE(load.settings.pet_enabled);

        const auto written = base::Json::parse(read_whole(file()));
        const auto keys = keys_of(written);
        // Guards the index below: with fewer than two keys, size() - 2 would wrap round to a huge
        // number.
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(keys[keys.size() - 2], "launchAtStartupMigrationVersion");
        EXPECT_EQ(keys.back(), "localeInitialized");
        EXPECT_EQ(written["locale"], c.expected_locale);
        EXPECT_EQ(written["localeInitialized"], true);
        // The file keeps the stored value; only memory shows the pet.
        EXPECT_EQ(written["petEnabled"], false);
        // Rewriting goes through the record, so an obsolete key and an unknown one both disappear
        // from the file.
        EXPECT_FALSE(written.contains("petVideoPath"));
        EXPECT_FALSE(written.contains("z"));
    }
}

TEST_F(SettingsFiles, UnusableFileGivesDefaultsWithoutWriting) {
    // Covers an empty file, cut-off JSON, a repeated field and invalid UTF-8. A missing file is a
    // different case and counts as a first run.
    for (const std::string& unusable :
         {std::string(""), std::string("{"), std::string(R"({"locale":"ko","locale":"ja"})"), std::string("{\"locale\":\"\xFF\"}")}) {
        SCOPED_TRACE(unusable);
        write_whole(file(), unusable);
        const auto load = core::init_settings({"ja-JP"});
        EXPECT_FALSE(load.first_run);
        EXPECT_FALSE(load.launch_at_startup_migration_pending);
        // The defaults are marked as already migrated and initialised, so start-up neither changes
        // launch at login nor picks a language on the strength of a file it could not read.
        EXPECT_EQ(load.settings.launch_at_startup_migration_version, 1u);
        EXPECT_TRUE(load.settings.locale_initialized);
        EXPECT_EQ(load.settings.locale, "en");
        EXPECT_FALSE(load.settings.onboarding_eligible);
        EXPECT_EQ(read_whole(file()), unusable);
        // Loading just looks. The copy is made by the first write that would replace the file, so
        // a start without a write leaves the folder as it was.
        EXPECT_FALSE(fs::exists(corrupt()));
    }
}

TEST_F(SettingsFiles, InitializedFileIsNotRewrittenEvenWhenNormalisationChangesIt) {
    // The scale is out of range and the pet is switched off, so memory has to differ from the file
    // in two places.
    const std::string text =
        R"({"petScale":5.0,"petEnabled":false,"localeInitialized":true,"launchAtStartupMigrationVersion":1})";
    write_whole(file(), text);
    const auto load = core::init_settings({"ja-JP"});
    EXPECT_FALSE(load.first_run);
    EXPECT_FALSE(load.launch_at_startup_migration_pending);
    EXPECT_EQ(load.settings.pet_scale, 1.8);
    EXPECT_TRUE(load.settings.pet_enabled);
    // The file names no language but says the choice was made, so the default stands and the
    // system's Japanese is ignored.
    EXPECT_EQ(load.settings.locale, "en");
    // Corrected values reach the file with the next write that has another reason.
    EXPECT_EQ(read_whole(file()), text);
}

TEST_F(SettingsFiles, FileWithByteOrderMarkIsUsed) {
    const std::string text = "\xEF\xBB\xBF{\"locale\":\"ja\",\"localeInitialized\":true}";
    write_whole(file(), text);
    const auto load = core::init_settings({"en-US"});
    EXPECT_FALSE(load.first_run);
    // The migration is pending because the version is missing, but that alone does not make the
    // load write: the mark is still there in the bytes compared at the end.
    EXPECT_TRUE(load.launch_at_startup_migration_pending);
    EXPECT_EQ(load.settings.locale, "ja");
    EXPECT_EQ(load.settings.launch_at_startup_migration_version, 0u);
    EXPECT_EQ(read_whole(file()), text);
}

TEST_F(SettingsFiles, FailedWriteBackIsLoggedAndStartUpGoesOn) {
    // Set up before the load so that it catches the start-up message.
    testing_support::LogCapture log;
    NoHome no_home;
    const auto load = core::init_settings({"ko"});
    // With no folder to look in there is no settings file, so this counts as a first run and the
    // language is chosen as usual.
    EXPECT_TRUE(load.first_run);
    EXPECT_EQ(load.settings.locale, "ko");
    EXPECT_TRUE(load.settings.onboarding_eligible);
    // One line and no more: the failed write is reported once, and the chosen settings are still
    // handed back for this run.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[startup] failed to persist initialized settings: unknown path"});
}

}  // namespace
