// The user's own photos and video of an account pet, and opening stored media,
// on the whole program in the headless driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/files.hpp"
#include "driver/harness.hpp"
#include "media/photo_import.hpp"
#include "media/video_import.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

// One whole program for each test, with its own home folder. Tests send commands as a page would,
// or call the media functions on the main thread, then compare the reply with the files on disk.
struct Program {
    Program() {
        harness = std::make_unique<driver::Harness>();
        harness->start();
    }

    // A refused command is recorded as a test failure but does not stop the test, and the reply
    // value is returned either way.
    Json ok(const std::string& command, Json args = Json::object()) {
        auto reply = harness->invoke("main", command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }

    // Signs in u1 with the pets a (selected) and b.
    void sign_in() {
        ok("get_user_pet_cache", {{"uid", "u1"}});
        ok("set_user_pets", {{"uid", "u1"},
                             {"pets", Json::parse(R"([{"serverId":"a","name":"Ann","generationStatus":"ready"},
                                                      {"serverId":"b","name":"Bo","generationStatus":"ready"}])")}});
        // The pets are stored first, so that the switch names a pet the account already has.
        ok("switch_active_user_pet", {{"serverId", "a"}});
    }

    // Runs a command body on the program's main thread, as a page's call would.
    template <class Body>
    auto on_main(Body body) {
        // The calling thread waits for the answer, which is why the lambdas may capture locals by
        // reference. The promise takes its type from the body, so one helper serves both Result
        // and Status. Settling comes after the answer and before the return, so tests look at
        // events and files only then.
        const shell::App app = *harness->app();
        std::promise<decltype(body(app))> answer;
        app.run_on_main_thread([&] { answer.set_value(body(app)); });
        auto value = answer.get_future().get();
        harness->settle();
        return value;
    }

    // Without a server id the photos go to the selected pet. The result is handed back unchecked,
    // since many tests expect a refusal.
    base::Result<Json> photos(std::vector<std::string> paths, std::optional<std::string> server_id = {}) {
        return on_main([&](const shell::App& app) { return media::import_pet_photos(app, paths, server_id); });
    }
    base::Result<Json> video(const std::string& path) {
        return on_main([&](const shell::App& app) { return media::import_pet_video_path(app, path); });
    }
    base::Status preview(const std::string& path) {
        return on_main([&](const shell::App& app) { return media::open_asset_path(app, path); });
    }

    // The picked files lie apart from the pets folder, so an import has to copy them to own them.
    fs::path file(const std::string& name, const std::string& content = "bytes") {
        const fs::path path = home.root() / "picked" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path pet_dir(const std::string& id = "a") const { return home.data_dir() / "pets" / id; }
    // Reads the file and not the program's memory, so it shows what was really saved. The file
    // must exist, so call this after sign_in.
    Json stored_cache() const { return Json::parse(*base::read_file(home.data_dir() / "user_pets" / "u1.json")); }
    // Counts deliveries since the start, so a test must compare a count from before with one from
    // after. Deliveries to other windows are left out.
    int changed_events() {
        int count = 0;
        for (const auto& d : harness->desktop().deliveries()) count += d.window == "main" && d.event == "settings://changed";
        return count;
    }

    // The home is declared before the harness on purpose: it is set up before the program starts
    // and, as members are destroyed in reverse, goes away after the program has.
    testing_support::TempHome home;
    std::unique_ptr<driver::Harness> harness;
};

// A missing folder counts as 0, so refusals can be checked where nothing was ever created. Entries
// are counted one level deep, subfolders included.
std::size_t files_in(const fs::path& folder) {
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PhotoImport, CopiesWhatFitsUnderTheCapOfEight) {
    Program program;
    program.sign_in();

    std::vector<std::string> six;
    for (int i = 0; i < 6; ++i) six.push_back(program.file("p" + std::to_string(i) + ".png").string());
    // The padded id must be trimmed to a; looked up as it stands it would match no pet.
    auto first = program.photos(six, std::string("  a "));
    ASSERT_TRUE(first) << first.error();
    auto photos = first->at("userPetCache")["userPetOverrides"]["a"]["sourcePhotoPaths"];
    ASSERT_EQ(photos.size(), 6u);
    const std::string name = fs::path(photos[0].get<std::string>()).filename().string();
    EXPECT_TRUE(name.starts_with("source-photo-") && name.ends_with("-1.png")) << name;

    // Five more: the first two fit, the other three are never looked at.
    auto second = program.photos({program.file("SEVEN.JPG").string(), program.file("eight.webp").string(),
                                  "/nowhere/9.png", "/nowhere/10.png", "/nowhere/11.png"});
    ASSERT_TRUE(second) << second.error();
    photos = second->at("userPetCache")["userPetOverrides"]["a"]["sourcePhotoPaths"];
    ASSERT_EQ(photos.size(), 8u);
    // 6 stored plus 5 offered is 11, so only two are taken. The number in the name starts again at
    // 1 with each import, and the extension is stored in lower case, so SEVEN.JPG ends in -1.jpg.
    EXPECT_TRUE(photos[6].get<std::string>().ends_with("-1.jpg"));
    EXPECT_EQ(program.stored_cache(), second->at("userPetCache"));
    // One file for each listed path: nothing was copied for the three that did not fit.
    EXPECT_EQ(files_in(program.pet_dir() / "source-photos"), 8u);

    // With no room left the import is an error, not a success that adds nothing.
    auto full = program.photos({program.file("more.png").string()});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "You can upload at most 8 pet photos.");
}

TEST(PhotoImport, RefusalsChangeNothing) {
    Program program;
    // Nothing chosen answers the snapshot even with nobody signed in.
    auto nothing = program.photos({}, std::string("zz"));
    // Success here shows that an empty choice is answered before the id zz or the account is
    // looked at.
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->at("accountUid").is_null());

    program.sign_in();
    const Json before = program.stored_cache();
    const std::string png = program.file("ok.png").string();
    struct Case {
        std::vector<std::string> paths;
        std::optional<std::string> server_id;
        std::string error;
    };
    // The good ok.png stands first in most cases, so a refusal over the second file also proves
    // that all files are checked before one is copied. A name like .jpg is a bare file name with
    // no extension to std::filesystem. A blank id does not count as an unknown pet, and the path
    // in the last message is trimmed.
    const std::vector<Case> cases = {
        {{png}, "zz", "Target pet not found: zz"},
        {{png, program.file("anim.gif").string()}, "b", "Pet photos must be JPEG, PNG, WEBP, HEIC, or HEIF files."},
        {{png, program.file("noext").string()}, std::nullopt, "Pet photo must have a file extension."},
        {{png, program.file(".jpg").string()}, "  ", "Pet photo must have a file extension."},
        {{" " + (program.home.root() / "gone.png").string() + " "}, std::nullopt,
         "Pet photo not found: " + (program.home.root() / "gone.png").string()},
    };
    for (const auto& c : cases) {
        auto imported = program.photos(c.paths, c.server_id);
        ASSERT_FALSE(imported) << c.error;
        EXPECT_EQ(imported.error(), c.error);
    }
    // Both pets are checked because the cases aim at both: b by its id and a by selection.
    EXPECT_EQ(program.stored_cache(), before);
    EXPECT_EQ(files_in(program.pet_dir("a") / "source-photos"), 0u);
    EXPECT_EQ(files_in(program.pet_dir("b") / "source-photos"), 0u);
}

TEST(VideoImport, ImportsSwitchesAndGoesBackToTheGeneratedVideos) {
    Program program;
    program.sign_in();
    auto page = program.ok("get_settings");
    // Switched off first, so that finding it true later proves the import turned it on.
    page["petEnabled"] = false;
    program.ok("save_settings", {{"settings", page}});
    // Taken after the save, so that an event from the save itself is not credited to the import.
    const int events = program.changed_events();

    auto mov = program.video("  " + program.file("CLIP.MOV", "mov bytes").string() + " ");
    ASSERT_TRUE(mov) << mov.error();
    auto webm = program.video(program.file("clip.webm", "webm bytes").string());
    ASSERT_TRUE(webm) << webm.error();

    const std::string stored = (program.pet_dir() / "current-pet.webm").string();
    EXPECT_EQ(webm->at("userPetCache")["userPetOverrides"]["a"]["petVideoPath"], stored);
    EXPECT_EQ(webm->at("settings")["petEnabled"], true);
    // The stored name keeps the extension, so a .webm import does not overwrite the earlier .mov;
    // together they are the two files counted below.
    EXPECT_EQ(*base::read_file(program.pet_dir() / "current-pet.mov"), "mov bytes");
    EXPECT_EQ(*base::read_file(stored), "webm bytes");
    EXPECT_GT(program.changed_events(), events);
    EXPECT_EQ(files_in(program.pet_dir()), 2u);  // no staged copies left behind

    // Picking the stored copy itself copies nothing and keeps its content.
    ASSERT_TRUE(program.video(stored));
    // Source and target are the same file here, and opening it for writing as a copy target would
    // empty it before it was read.
    EXPECT_EQ(*base::read_file(stored), "webm bytes");

    auto back = program.on_main([](const shell::App& app) { return media::use_default_pet_video(app); });
    ASSERT_TRUE(back) << back.error();
    // Going back clears the path in the reply and in the saved cache but leaves the imported file
    // on disk.
    EXPECT_TRUE(back->at("userPetCache")["userPetOverrides"]["a"]["petVideoPath"].is_null());
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_TRUE(program.stored_cache()["userPetOverrides"]["a"]["petVideoPath"].is_null());
}

TEST(VideoImport, RefusesWhatItCannotUse) {
    Program program;
    // A folder with a valid video extension: passing the extension check must not be enough.
    fs::create_directories(program.home.root() / "folder.mp4");
    const std::string mp4 = program.file("clip.mp4").string();
    struct Case {
        std::string path;
        std::string error;
    };
    // Nobody is signed in yet: the file checks come first.
    const std::vector<Case> cases = {
        {(program.home.root() / "folder.mp4").string(),
         "Pet video not found: " + (program.home.root() / "folder.mp4").string()},
        {program.file("clip.mkv").string(), "Pet video must be a .mov, .mp4, or .webm file."},
        {program.file("clip").string(), "Pet video must have a file extension."},
        {mp4, "No account pet is currently selected."},
    };
    for (const auto& c : cases) {
        auto imported = program.video(c.path);
        ASSERT_FALSE(imported) << c.path;
        EXPECT_EQ(imported.error(), c.error);
    }
    // The last case gets through all the file checks and fails only for want of a pet, and even
    // then no folder may be created.
    EXPECT_FALSE(fs::exists(program.home.data_dir() / "pets"));
}

TEST(AssetPreview, OpensOnlyFilesThatReallyLieInThePetsFolder) {
    Program program;
    // The space in the name is there to check the percent-encoding of the opened address,
    // 01%20idle.webm.
    const fs::path inside = program.pet_dir() / "keyed-videos" / "01 idle.webm";
    // Before the pets folder exists the failure is the system's, not the boundary's.
    const fs::path outside = program.home.data_dir() / "pets-old" / "x.webm";
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "x";
    auto early = program.preview(outside.string());
    ASSERT_FALSE(early);
    // The system's wording varies, so the test only rules out the boundary message.
    EXPECT_NE(early.error(), "You can only preview pet assets generated or imported by the app.");

    fs::create_directories(inside.parent_path());
    std::ofstream(inside) << "webm";
    // By name the link lies in the pets folder, but it leads outside, so the check has to use the
    // resolved path.
    fs::create_symlink(outside, program.pet_dir() / "link.webm");
    ASSERT_TRUE(program.preview(" " + inside.string() + " "));
    const auto calls = program.harness->desktop().opener_calls();
    ASSERT_FALSE(calls.empty());
    // The expected address is built from the canonical folder, since the temporary home may itself
    // be reached through a link.
    EXPECT_EQ(calls.back(), "file://" + (fs::canonical(program.pet_dir()) / "keyed-videos" / "01%20idle.webm").string());

    const std::string boundary = "You can only preview pet assets generated or imported by the app.";
    // pets-old begins with the same letters as pets, so comparing plain text prefixes would let it
    // in. The second path starts inside the pets folder and climbs out: pets/a/../../pets-old.
    for (const auto& path : {outside, program.pet_dir() / ".." / ".." / "pets-old" / "x.webm",
                             program.pet_dir() / "link.webm"}) {
        auto opened = program.preview(path.string());
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), boundary);
    }
    // This path is outside the folder too, yet the answer is that it does not exist, so existence
    // is tested before the boundary.
    EXPECT_EQ(program.preview("/nowhere/x.webm").error(), "Preview asset does not exist: /nowhere/x.webm");
}

}  // namespace
