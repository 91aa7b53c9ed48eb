// The pet commands as pages call them, on the whole program in the headless driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files.hpp"
#include "driver/harness.hpp"
#include "pets/pet_enabled.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

// One running program with its own home folder, and helpers that call commands as a page would.
// The helpers on files read the disk again each time, so they show what was really written and not
// what memory holds.
struct Program {
    explicit Program(const std::optional<std::string>& settings_file = {}) {
        // The settings must be on disk before the harness starts, as the tests that pass them
        // expect the program to come up with them.
        if (settings_file) {
            fs::create_directories(home.data_dir());
            std::ofstream(home.data_dir() / "settings.json") << *settings_file;
        }
        harness = std::make_unique<driver::Harness>();
        harness->start();
    }

    driver::InvokeReply call(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
        return harness->invoke(window, command, std::move(args));
    }
    // A failed call is recorded but does not stop the test; the reply's value, then an error, is
    // still returned.
    Json ok(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
        auto reply = call(command, std::move(args), window);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // An error that is not a string is returned as its JSON text, so a comparison with the
    // expected message fails readably instead of throwing.
    std::string err(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
        auto reply = call(command, std::move(args), window);
        EXPECT_FALSE(reply.ok) << command;
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }

    fs::path cache_file(const std::string& uid = "u1") const { return home.data_dir() / "user_pets" / (uid + ".json"); }
    // A missing file and one that cannot be parsed both give null, so a test comparing contents
    // fails instead of stopping on an exception.
    Json stored(const fs::path& path) const {
        auto text = base::read_file(path);
        if (!text) return nullptr;
        auto parsed = base::parse_json(*text);
        return parsed ? *parsed : Json(nullptr);
    }
    Json stored_cache(const std::string& uid = "u1") const { return stored(cache_file(uid)); }
    Json stored_settings() const { return stored(home.data_dir() / "settings.json"); }
    // Counts from the program's start and only for the main window. Tests therefore take a number
    // beforehand and check the difference.
    int changed_events() const {
        int count = 0;
        for (const auto& d : harness->desktop().deliveries()) count += d.window == "main" && d.event == "settings://changed";
        return count;
    }
    bool pet_visible() const { return harness->desktop().window_snapshot("pet")->visible; }
    // The pet page draws its first frame of `pet_id`: only then may the pet window show.
    void present_frame(const std::string& pet_id) {
        // Reported twice, first with the "target" stage and then without a stage. Both must be
        // answered with "applied", and they come from the pet window itself.
        const Json report = {{"petId", pet_id}, {"assetStateId", "0000abcd"}, {"generation", 1}, {"ready", true}};
        auto target = report;
        target["stage"] = "target";
        EXPECT_EQ(ok("set_pet_renderer_ready", target, "pet"), "applied");
        EXPECT_EQ(ok("set_pet_renderer_ready", report, "pet"), "applied");
    }

    // Members are destroyed in reverse order, so the harness goes first while the home folder and
    // the log capture still exist. Keep it last.
    testing_support::TempHome home;
    testing_support::LogCapture log;
    std::unique_ptr<driver::Harness> harness;
};

// Keeps the order of the list, so comparisons with it check the order as well as the ids.
std::vector<std::string> server_ids(const Json& cache) {
    std::vector<std::string> ids;
    for (const auto& pet : cache["userPets"]) ids.push_back(pet["serverId"]);
    return ids;
}

// Deliberately untidy: " a " needs trimming and "female" is stored as "girl". Only the second pet
// is ready, so choosing it cannot be mistaken for taking the first.
const Json kServicePets = Json::parse(R"([{"serverId":" a ","name":"Ann","generationStatus":"setup"},
    {"serverId":"b","name":"Bo","generationStatus":"ready","sex":"female"}])");

// One account's life from first sign-in to signing in again. Each step starts from what the one
// before it left, so the steps cannot be reordered.
TEST(PetCacheCommands, SignInCacheTheListSwitchDeleteAndSignOut) {
    Program program;
    // Signing in an account without a file: an empty cache, and the file exists from now on.
    auto signed_in = program.ok("get_user_pet_cache", {{"uid", " u1 "}});
    // The uid was sent as " u1 "; it is trimmed before it names the account and its file.
    EXPECT_EQ(signed_in["accountUid"], "u1");
    EXPECT_EQ(signed_in["userPetCache"], Json::parse(R"({"userPets":[],"userPetOverrides":{},"activePetId":null})"));
    EXPECT_TRUE(fs::is_regular_file(program.cache_file()));

    // The service's list: normalised, the ready pet becomes active, the page is told.
    const int events = program.changed_events();
    auto listed = program.ok("set_user_pets", {{"uid", "u1"}, {"pets", kServicePets}});
    EXPECT_EQ(server_ids(listed["userPetCache"]), (std::vector<std::string>{"a", "b"}));
    // "a" comes first but is still in setup, so the active pet is the first one that can be
    // played, "b".
    EXPECT_EQ(listed["userPetCache"]["activePetId"], "b");
    EXPECT_EQ(listed["userPetCache"]["userPets"][1]["sex"], "girl");
    EXPECT_EQ(program.stored_cache(), listed["userPetCache"]);
    EXPECT_EQ(program.changed_events(), events + 1);
    EXPECT_TRUE(program.log.contains("[user-pet-cache] recovered missing activePetId after refresh with playable pet 'b'"));

    // Switching is exact after trimming and shows the pet even when it was switched off.
    program.present_frame("b");
    // The page sends its settings back whole, so they are read first and only the one field is
    // changed.
    auto page = program.ok("get_settings");
    page["petEnabled"] = false;
    program.ok("save_settings", {{"settings", page}});
    // "a" is still in setup. An explicit switch does not ask for a ready pet, unlike the automatic
    // choice after a refresh.
    auto switched = program.ok("switch_active_user_pet", {{"serverId", "  a "}});
    EXPECT_EQ(switched["userPetCache"]["activePetId"], "a");
    EXPECT_EQ(switched["settings"]["petEnabled"], true);
    EXPECT_TRUE(program.pet_visible());
    EXPECT_EQ(program.stored_cache()["activePetId"], "a");

    // Taken just before the refused switch, so both the file and the number of announcements can
    // be shown not to move.
    const Json before = program.stored_cache();
    const int events_before = program.changed_events();
    EXPECT_EQ(program.err("switch_active_user_pet", {{"serverId", "zz"}}),
              "Cannot switch pet: user pet 'zz' is unavailable.");
    EXPECT_EQ(program.stored_cache(), before);
    EXPECT_EQ(program.changed_events(), events_before);

    // Deleting the active pet locally: gone with its override, nothing active.
    auto deleted = program.ok("delete_user_pet_local", {{"serverId", "a"}});
    EXPECT_EQ(server_ids(deleted["userPetCache"]), (std::vector<std::string>{"b"}));
    // "b" is ready and still listed, yet it is not made active: a local deletion does not choose a
    // successor as a refresh does.
    EXPECT_TRUE(deleted["userPetCache"]["activePetId"].is_null());

    // Signing out keeps the file; signing in again reads it back.
    const int before_clear = program.changed_events();
    auto cleared = program.ok("clear_active_user_pet_cache");
    EXPECT_TRUE(cleared["accountUid"].is_null());
    EXPECT_TRUE(cleared["userPetCache"].is_null());
    EXPECT_EQ(program.changed_events(), before_clear + 1);
    EXPECT_TRUE(fs::exists(program.cache_file()));
    // The file still lists "b". The refusal comes from having no account in memory, not from the
    // pet.
    EXPECT_EQ(program.err("switch_active_user_pet", {{"serverId", "b"}}), "Not signed in; cannot modify the pet cache.");
    EXPECT_EQ(server_ids(program.ok("get_user_pet_cache", {{"uid", "u1"}})["userPetCache"]),
              (std::vector<std::string>{"b"}));
}

// The calls are refused for who is signed in, for their arguments or for the window they come
// from, and in none of these cases may the account's file change.
TEST(PetCacheCommands, RefusalsChangeNothing) {
    Program program;
    EXPECT_EQ(program.err("set_user_pets", {{"uid", "u1"}, {"pets", Json::array()}}),
              "Not signed in; cannot refresh the pet list.");
    program.ok("get_user_pet_cache", {{"uid", "u1"}});
    // Surrounding white space is ignored when the uid is compared with the signed-in one, tabs
    // included; "U1" below shows that case is not.
    program.ok("set_user_pets", {{"uid", "\tu1 "}, {"pets", kServicePets}});
    const Json before = program.stored_cache();

    // The window comes last with a default, so only the rows about a forbidden window need to name
    // one.
    struct Case {
        const char* command;
        Json args;
        const char* error;
        const char* window = "main";
    };
    // The uid of 129 letters has no odd character in it, so it is refused for its length, with the
    // same message. In the list with an empty object and a 5, the object is accepted as a pet and
    // the error names the 5.
    const Case cases[] = {
        {"set_user_pets", {{"uid", "U1"}, {"pets", Json::array()}}, "uid does not match the currently signed-in user."},
        {"set_user_pets", {{"uid", " "}, {"pets", Json::array()}}, "uid cannot be empty."},
        {"get_user_pet_cache", {{"uid", std::string(129, 'a')}}, "uid contains invalid characters."},
        {"set_user_pets", {{"uid", "u1"}, {"pets", Json::object()}},
         "invalid args `pets` for command `set_user_pets`: invalid type: map, expected a sequence"},
        {"set_user_pets", {{"uid", "u1"}, {"pets", Json::array({Json::object(), 5})}},
         "invalid args `pets` for command `set_user_pets`: invalid type: integer `5`, expected struct CachedServerPet"},
        {"delete_user_pet_local", {{"serverId", "  "}}, "serverId cannot be empty."},
        {"save_user_pet_override", {{"serverId", "\t"}, {"petOverride", Json::object()}}, "serverId cannot be empty."},
        {"save_user_pet_override", {{"serverId", "a"}, {"petOverride", {{"sex", nullptr}}}},
         "invalid args `petOverride` for command `save_user_pet_override`: invalid type: null, expected a string"},
        {"get_user_pet_cache", {{"uid", "u2"}}, "pet data is not available to this window", "ask"},
        {"set_user_pets", {{"uid", "u1"}, {"pets", Json::array()}}, "pet data is not available to this window",
         "reminder"},
        {"clear_active_user_pet_cache", Json::object(), "pet data is not available to this window", "ask"},
    };
    // The file is compared after every row, so a change is reported beside the command that made
    // it.
    for (const auto& c : cases) {
        EXPECT_EQ(program.err(c.command, c.args, c.window), c.error) << c.command << " " << c.args.dump();
        EXPECT_EQ(program.stored_cache(), before) << c.command;
    }
    // The pet and screensaver pages keep their calls.
    EXPECT_EQ(program.ok("get_user_pet_cache", {{"uid", "u1"}}, "pet")["accountUid"], "u1");
    EXPECT_EQ(program.ok("get_user_pet_cache", {{"uid", "u1"}}, "screensaver")["accountUid"], "u1");
}

TEST(PetCacheCommands, OverridesAreNormalisedAndKeptOnlyForListedPets) {
    Program program;
    program.ok("get_user_pet_cache", {{"uid", "u1"}});
    program.ok("set_user_pets", {{"uid", "u1"}, {"pets", kServicePets}});
    // Every value here is unusable: an unknown breed becomes empty, a meal time that is no time
    // gives way to the two default ones, and a preference of 3 is brought down to 1.0. The save
    // itself still succeeds.
    auto saved = program.ok("save_user_pet_override",
                            {{"serverId", " a "},
                             {"petOverride", Json::parse(R"({"breed":"collie","mealTimes":["x"],"playPreference":3})")}});
    // A reference into the reply, used again further down. The later replies go into variables of
    // their own, so it stays valid.
    const auto& entry = saved["userPetCache"]["userPetOverrides"]["a"];
    EXPECT_EQ(entry["breed"], "");
    EXPECT_EQ(entry["mealTimes"], Json::parse(R"(["08:30","18:30"])"));
    EXPECT_EQ(entry["playPreference"], 1.0);
    // The text itself is searched because the check is on how the number is written, with its
    // decimal part, and not only on its value.
    EXPECT_NE(base::read_file(program.cache_file())->find("\"playPreference\": 1.0"), std::string::npos);

    // An override of a pet the list does not hold is dropped, and the save still succeeds.
    const Json before_unlisted = program.stored_cache();
    auto unlisted = program.ok("save_user_pet_override", {{"serverId", "zz"}, {"petOverride", {{"breed", "pug"}}}});
    EXPECT_FALSE(unlisted["userPetCache"]["userPetOverrides"].contains("zz"));
    EXPECT_EQ(unlisted["userPetCache"]["userPetOverrides"]["a"], entry);
    // The whole file is compared, so dropping "zz" has not disturbed the override of "a" either.
    EXPECT_EQ(program.stored_cache(), before_unlisted);

    // A new list keeps the overrides of the pets that stayed and drops the rest.
    auto relisted = program.ok("set_user_pets", {{"uid", "u1"}, {"pets", Json::parse(R"([{"serverId":"b"}])")}});
    // Only "a" had an override, and the new list holds just "b", so nothing is left.
    EXPECT_TRUE(relisted["userPetCache"]["userPetOverrides"].empty());
    auto emptied = program.ok("set_user_pets", {{"uid", "u1"}, {"pets", Json::array()}});
    EXPECT_EQ(program.stored_cache(), Json::parse(R"({"userPets":[],"userPetOverrides":{},"activePetId":null})"));
    EXPECT_EQ(emptied["userPetCache"], program.stored_cache());
}

// Account pets have the ids A and B, local ones L1 and L2, so a test can see where each pet ends
// up. The active id points at an account pet, which forces the settings to find another one after
// the move.
const char* kLegacySettings = R"({"activePetId":"A","pets":[{"id":"L1"},{"id":"L2"}],
    "userPets":[{"serverId":"A","generationStatus":"ready"},{"serverId":"B"}],
    "userPetOverrides":{"A":{"temperament":"lazy"}},"localeInitialized":true,"launchAtStartupMigrationVersion":1})";

// Signing in is what starts the move: the account's pets, overrides and active id leave the
// settings for the account's file.
TEST(LegacyPetMove, PetsInSettingsMoveIntoTheAccountFile) {
    Program program(kLegacySettings);
    auto snapshot = program.ok("get_user_pet_cache", {{"uid", "u1"}});
    EXPECT_EQ(server_ids(snapshot["userPetCache"]), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(snapshot["userPetCache"]["activePetId"], "A");
    EXPECT_EQ(snapshot["userPetCache"]["userPetOverrides"]["A"]["temperament"], "lazy");
    EXPECT_EQ(program.stored_cache(), snapshot["userPetCache"]);
    const Json settings = program.stored_settings();
    EXPECT_FALSE(settings.contains("userPets"));
    EXPECT_FALSE(settings.contains("userPetOverrides"));
    // "A" no longer belongs to the settings, so their active id falls back to the first local pet.
    // The account's cache keeps "A" as its own.
    EXPECT_EQ(settings["activePetId"], "L1");
    EXPECT_EQ(snapshot["settings"]["activePetId"], "L1");
    // Done once: a second sign-in finds nothing left to move.
    EXPECT_EQ(program.ok("get_user_pet_cache", {{"uid", "u1"}})["userPetCache"], snapshot["userPetCache"]);
}

// The account's file is the first thing written. When that fails, the settings must still hold the
// pets, on disk and in memory.
TEST(LegacyPetMove, AFailedAccountWriteLosesNothing) {
    Program program(kLegacySettings);
    // A file where the user_pets folder must go: the account's file cannot be written.
    std::ofstream(program.home.data_dir() / "user_pets") << "in the way";
    // Kept as raw text, so even a rewrite with equal contents would be noticed.
    const std::string settings_before = base::read_file(program.home.data_dir() / "settings.json").value_or("");
    EXPECT_FALSE(program.call("get_user_pet_cache", {{"uid", "u1"}}).ok);
    EXPECT_EQ(base::read_file(program.home.data_dir() / "settings.json").value_or(""), settings_before);
    // Memory still holds the legacy pets, so a later settings write keeps them.
    auto page = program.ok("get_settings");
    EXPECT_EQ(page["userPets"].size(), 2u);
    // Once the way is clear the move completes.
    fs::remove(program.home.data_dir() / "user_pets");
    // The same program is asked again without a restart, so the failed attempt must not have
    // marked the move as done.
    auto moved = program.ok("get_user_pet_cache", {{"uid", "u1"}});
    EXPECT_EQ(server_ids(moved["userPetCache"]), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(program.stored_settings().contains("userPets"));
}

// The opposite failure: the account's file has been written, but the settings cannot be. Writing
// in this order leaves the pets in both places for a while instead of in neither.
TEST(LegacyPetMove, AFailedSettingsWriteKeepsMemoryAsItWas) {
    Program program(kLegacySettings);
    // A folder where the writer's temporary file must go.
    fs::create_directories(program.home.data_dir() / "settings.json.tmp" / "in-the-way");
    EXPECT_FALSE(program.call("get_user_pet_cache", {{"uid", "u1"}}).ok);
    auto page = program.ok("get_settings");
    EXPECT_EQ(page["userPets"].size(), 2u);
    // Still "A", not "L1": the fallback to a local pet is adopted in memory only together with a
    // successful settings write.
    EXPECT_EQ(page["activePetId"], "A");
    // The account's file already holds the moved pets; nothing is signed in yet.
    EXPECT_EQ(server_ids(program.stored_cache()), (std::vector<std::string>{"A", "B"}));
    // The sign-in counts only when the whole command succeeds, even though the account's file is
    // already complete.
    EXPECT_EQ(program.err("switch_active_user_pet", {{"serverId", "A"}}), "Not signed in; cannot modify the pet cache.");
}

// Follows a new profile from a page's draft to its stored form, then saves it again to tell the
// page's fields from those the program keeps to itself.
TEST(LocalPetProfiles, NewProfilesCopyTheirPhotosAndKeepTheirSelection) {
    Program program;
    const fs::path photos = program.home.root() / "chosen";
    fs::create_directories(photos);
    std::ofstream(photos / "one.JPG") << "jpeg bytes";
    std::ofstream(photos / "two.png") << "png bytes";
    const std::string one = (photos / "one.JPG").string();
    const std::string two = (photos / "two.png").string();
    // The selection names photos by the paths the user chose, so each must be rewritten to the
    // matching copy. One photo path has a leading blank that the selection lacks; it has to be
    // trimmed for the two to agree.
    Json profile = {{"id", "__new-pet-draft-7"},
                    {"name", " Rex "},
                    {"source", "builtin"},
                    {"sourcePhotoPaths", {" " + one, two}},
                    {"referenceSelection",
                     {{"sourcePhotoSignature", one + "\n" + two},
                      {"acceptedPhotoPaths", {two}},
                      {"skippedPhotoPaths", {one}},
                      {"identityAnchorPath", two},
                      {"poseReferencePaths", Json::array({{{"poseNumber", 2}, {"photoPath", two}}})}}}};
    auto saved = program.ok("save_pet_profile", {{"profile", profile}});
    const auto& pets = saved["settings"]["pets"];
    ASSERT_EQ(pets.size(), 1u);
    const std::string id = pets[0]["id"];
    // The draft id is 17 characters long, so this length shows that a new id has taken its place.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(pets[0]["source"], "user");
    EXPECT_EQ(pets[0]["name"], "Rex");
    const auto& stored_photos = pets[0]["sourcePhotoPaths"];
    ASSERT_EQ(stored_photos.size(), 2u);
    // The folder is named after the new id, so the place of the copies can only be known from the
    // reply.
    const fs::path folder = program.home.data_dir() / "pets" / id / "source-photos";
    EXPECT_EQ(fs::path(stored_photos[0].get<std::string>()).parent_path(), folder);
    // "one.JPG" becomes a name ending in "-1.jpg": numbering starts at 1 and the extension is put
    // in lower case.
    EXPECT_TRUE(stored_photos[0].get<std::string>().ends_with("-1.jpg"));
    // The second copy holds the second photo's bytes, so the copies keep the order in which the
    // photos were chosen.
    EXPECT_EQ(base::read_file(stored_photos[1].get<std::string>()).value_or(""), "png bytes");
    const auto& selection = pets[0]["referenceSelection"];
    ASSERT_TRUE(selection.is_object()) << pets[0].dump();
    // "two.png" was the accepted photo, so its copy, at index 1, must stand wherever the selection
    // named it.
    EXPECT_EQ(selection["acceptedPhotoPaths"], Json::array({stored_photos[1]}));
    EXPECT_EQ(selection["identityAnchorPath"], stored_photos[1]);
    EXPECT_EQ(selection["poseReferencePaths"][0]["photoPath"], stored_photos[1]);

    // Saving the stored profile takes the page's details but keeps what the program owns.
    Json edited = pets[0];
    edited["name"] = "Max";
    edited["source"] = "builtin";
    // Generated videos belong to the program. A page that sends its own list has it ignored
    // without an error, just like the "builtin" source above.
    edited["generatedVideoPaths"] = {"/elsewhere.webm"};
    auto again = program.ok("save_pet_profile", {{"profile", edited}});
    EXPECT_EQ(again["settings"]["pets"][0]["name"], "Max");
    EXPECT_EQ(again["settings"]["pets"][0]["source"], "user");
    EXPECT_TRUE(again["settings"]["pets"][0]["generatedVideoPaths"].empty());
    EXPECT_EQ(program.stored_settings()["pets"][0]["name"], "Max");
}

// A profile is stored with all its photos or not at all. The cases share one program, so anything
// left by a failed save would show up in the checks after it.
TEST(LocalPetProfiles, AFailedPhotoCopyStoresNothingAndLeavesNoCopies) {
    Program program;
    const fs::path photos = program.home.root() / "chosen";
    fs::create_directories(photos);
    std::ofstream(photos / "one.png") << "png";
    std::ofstream(photos / "anim.gif") << "gif";
    std::ofstream(photos / "noext") << "x";
    std::ofstream(photos / ".jpg") << "x";
    struct Case {
        std::string path;
        std::string error;
    };
    // A folder counts as a photo that was not found. The name ".jpg" has no extension, because a
    // leading dot begins the name itself.
    const Case cases[] = {
        {(photos / "missing.png").string(), "Pet photo not found: " + (photos / "missing.png").string()},
        {photos.string(), "Pet photo not found: " + photos.string()},
        {(photos / "anim.gif").string(), "Pet photos must be JPEG, PNG, WEBP, HEIC, or HEIF files."},
        {(photos / "noext").string(), "Pet photo must have a file extension."},
        {(photos / ".jpg").string(), "Pet photo must have a file extension."},
    };
    for (const auto& c : cases) {
        // The bad path comes second, after a good photo, so a copy already made for the first one
        // would be left over if the failure did not clean up. The empty id asks for a new profile.
        Json profile = {{"id", ""}, {"sourcePhotoPaths", {(photos / "one.png").string(), c.path}}};
        EXPECT_EQ(program.err("save_pet_profile", {{"profile", profile}}), c.error);
        EXPECT_TRUE(program.ok("get_settings")["pets"].empty());
    }
    // Neither copies nor the new pets' folders outlive the failed saves.
    EXPECT_TRUE(fs::is_empty(program.home.data_dir() / "pets"));
    // A profile of the wrong type is turned away while the arguments are decoded, before any photo
    // is looked at.
    EXPECT_EQ(program.err("save_pet_profile", {{"profile", 5}}),
              "invalid args `profile` for command `save_pet_profile`: invalid type: integer `5`, expected struct PetProfile");
}

// Hiding, enabling and showing differ in when they write and announce, so the count of
// announcements is followed through all of them.
TEST(PetOnOff, HiddenAndShownGoThroughTheSettingsAndTheWindowFollows) {
    Program program(R"({"activePetId":"p1","pets":[{"id":"p1"}],"localeInitialized":true})");
    program.present_frame("p1");
    // Runs one operation on the main thread and returns its result. The result starts as a "not
    // run" failure, so an operation that never ran cannot pass for a success. It is captured by
    // reference, so the harness has to settle before it is returned.
    auto on_main = [&program](auto operation) {
        base::Result<core::Settings> outcome = base::fail("not run");
        auto app = *program.harness->app();
        app.run_on_main_thread([&outcome, app, operation] { outcome = operation(app); });
        program.harness->settle();
        return outcome;
    };
    const int events = program.changed_events();
    auto hidden = on_main(pets::store_pet_hidden);
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_FALSE(hidden->pet_enabled);
    EXPECT_FALSE(program.pet_visible());
    EXPECT_EQ(program.stored_settings()["petEnabled"], false);
    auto enabled = on_main(pets::enable_pet_setting);
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(program.pet_visible());
    // One announcement for hiding and one for enabling, as both changed the stored setting.
    EXPECT_EQ(program.changed_events(), events + 2);
    // Already on: nothing written or announced, the window is still brought back.
    ASSERT_TRUE(on_main(pets::enable_pet_setting));
    EXPECT_EQ(program.changed_events(), events + 2);
    // Shown always writes and announces.
    ASSERT_TRUE(on_main(pets::store_pet_shown));
    // The pet was on already, so this third announcement comes from showing it again, where
    // enabling stayed silent.
    EXPECT_EQ(program.changed_events(), events + 3);
}

// Local profiles do choose a successor when the active one is deleted, unlike the account's list.
TEST(LocalPetProfiles, DeletingTheActiveProfileMakesTheFirstRemainingActive) {
    Program program(R"({"activePetId":"b","pets":[{"id":"a"},{"id":"b"},{"id":"c"}],"localeInitialized":true})");
    auto deleted = program.ok("delete_pet", {{"petId", "b"}});
    // With "b" gone from a, b, c the choice is "a", the first in the list, and not "c", which
    // followed it.
    EXPECT_EQ(deleted["settings"]["activePetId"], "a");
    EXPECT_EQ(deleted["settings"]["pets"].size(), 2u);
    // Local ids are compared exactly: " a" with its blank matches no profile. The command still
    // succeeds and leaves both remaining profiles, in its reply and on disk.
    auto untouched = program.ok("delete_pet", {{"petId", " a"}});
    EXPECT_EQ(untouched["settings"]["pets"].size(), 2u);
    EXPECT_EQ(program.stored_settings()["pets"].size(), 2u);
}

}  // namespace
