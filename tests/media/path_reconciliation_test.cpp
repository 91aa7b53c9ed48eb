// Reconciling an account pet's stored media paths with its folders, through the
// command pages call, on the whole program in the headless driver.
#include "media/path_reconciliation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "media/media_fixture.hpp"
#include "support/handover.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using media_testing::Cache;

// Creates the parent folders first, since the stream would otherwise fail to open without a word.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CachedAssetListing, KeepsNonEmptyFilesWithAnAcceptedExtension) {
    testing_support::TempHome home;
    const fs::path folder = home.root() / "generated-images";
    // Three of these are expected back. The case of an extension does not matter, "d.webm" is not
    // in the accepted list, "e.png.tmp" ends in another extension, and ".png" is a bare dot name
    // with nothing before it.
    for (const char* name : {"a.PNG", "b.jpeg", "c.WEBP", "d.webm", "e.png.tmp", ".png"}) write(folder / name, "x");
    write(folder / "f.png", "");
    fs::create_directories(folder / "g.png");
    // The link's target is itself a listed file, so leaving out "h.png" shows that links are
    // skipped rather than followed.
    fs::create_symlink(folder / "a.PNG", folder / "h.png");

    auto listed = media::list_cached_asset_files(folder, {"png", "jpg", "jpeg", "webp"});
    ASSERT_TRUE(listed);
    // Compared as a vector, so the order by name is part of what is checked.
    EXPECT_EQ(*listed, (std::vector<std::string>{(folder / "a.PNG").string(), (folder / "b.jpeg").string(),
                                                  (folder / "c.WEBP").string()}));
    // A folder that does not exist lists as empty, not as an error.
    EXPECT_EQ(media::list_cached_asset_files(home.root() / "absent", {"webm"})->size(), 0u);
}

// Signs in "u1" with the pet "cat-1". Its two-argument `args` hides the one in Cache, which stays
// reachable as `Cache::args`.
struct Reconcile : Cache {
    Reconcile() { sign_in("u1", true); }
    Json args(Json images, Json videos) const {
        return Json{{"accountUid", "u1"}, {"petId", "cat-1"}, {"observedImagePaths", images},
                    {"observedVideoPaths", videos}};
    }
    Json reconcile(Json images, Json videos) { return call_ok("reconcile_pet_asset_paths", args(images, videos)); }
    // Reads the program's memory, not the file on disk. A pet without an override gives null,
    // which differs from an override whose lists are empty.
    Json stored_override() {
        auto state = harness->app()->try_state<core::AppState>();
        auto account = state->account_pet_cache.lock();
        auto& overrides = (**account)->cache.user_pet_overrides;
        auto found = overrides.find("cat-1");
        if (found == overrides.end()) return nullptr;
        return Json{{"images", found->second.generated_image_paths}, {"videos", found->second.generated_video_paths}};
    }
    // Writes the field directly, so setting it sends no event that a later count would pick up.
    void set_active(std::optional<std::string> id) {
        auto state = harness->app()->try_state<core::AppState>();
        (**state->account_pet_cache.lock())->cache.active_pet_id = std::move(id);
    }
    int settings_events() {
        int count = 0;
        for (const auto& e : events()) count += e["event"] == "settings://changed";
        return count;
    }
};

TEST(PathReconciliation, StoresWhatTheFoldersHoldAndAnswersNullWhenAllAgree) {
    Reconcile r;
    r.set_active("cat-1");
    EXPECT_EQ(r.reconcile(Json::array(), Json::array()), nullptr) << "empty folders, no override";
    EXPECT_EQ(r.stored_override(), nullptr);

    const std::string image = (r.images() / "01.png").string();
    const std::string video = (r.videos() / "18-tr.webm").string();
    write(image, "png");
    write(video, "webm");
    // The page reports empty lists while each folder holds one file, so the stored lists change
    // and the answer is a snapshot.
    const Json snapshot = r.reconcile(Json::array(), Json::array());
    EXPECT_EQ(snapshot["userPetCache"]["userPetOverrides"]["cat-1"]["generatedImagePaths"], Json::array({image}));
    EXPECT_EQ(r.stored_override(), (Json{{"images", {image}}, {"videos", {video}}}));
    EXPECT_EQ(r.settings_events(), 0) << "only the lists changed";
    auto file = base::parse_json(r.read(r.home.data_dir() / "user_pets" / "u1.json"));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["userPetOverrides"]["cat-1"]["generatedVideoPaths"], Json::array({video}));

    // Null needs three sides to agree: the folders, the stored lists and the lists the page
    // reports.
    EXPECT_EQ(r.reconcile(Json::array({image}), Json::array({video})), nullptr);
    // The page's copy differs (a repeat, another spelling): the snapshot, and nothing written.
    EXPECT_TRUE(r.reconcile(Json::array({image, image}), Json::array({video})).is_object());
    // "18-TR.webm" against the stored "18-tr.webm" counts as a difference, so paths are compared
    // with their case.
    EXPECT_TRUE(r.reconcile(Json::array({image}), Json::array({(r.videos() / "18-TR.webm").string()})).is_object());

    // A deleted file leaves the stored list.
    fs::remove(image);
    // The page still reports the removed image, but the folder decides: the image list becomes
    // empty and the override itself remains.
    r.reconcile(Json::array({image}), Json::array({video}));
    EXPECT_EQ(r.stored_override()["images"], Json::array());
}

TEST(PathReconciliation, RecoversAMissingActivePetAndTellsThePages) {
    Reconcile r;
    r.set_active(std::nullopt);
    // Folders and lists agree here as in the test above, yet the answer is a snapshot, because
    // picking the active pet changed the account.
    const Json snapshot = r.reconcile(Json::array(), Json::array());
    EXPECT_EQ(snapshot["userPetCache"]["activePetId"], "cat-1");
    EXPECT_EQ(r.settings_events(), 1);
}

TEST(PathReconciliation, RefusesAnotherAccountAndUnknownPets) {
    Reconcile r;
    // The file makes sure there is something to find on disk, so the null answer below comes from
    // "dog-2" not being in the account. That is a success, not an error.
    write(r.home.data_dir() / "pets" / "dog-2" / "generated-images" / "01.png", "png");
    Json other = r.args(Json::array(), Json::array());
    other["petId"] = "dog-2";
    EXPECT_EQ(r.call_ok("reconcile_pet_asset_paths", other), nullptr);

    struct Case {
        Json uid;
        std::string pet;
        std::string code;
        std::string message;
    };
    // A blank uid is malformed, while "u2" and null are well formed but do not match the signed-in
    // "u1", hence the two different codes. The pet id with a path step is refused even for the
    // right account.
    for (const auto& c : std::vector<Case>{
             {" ", "cat-1", "invalid_metadata", "uid cannot be empty."},
             {"u2", "cat-1", "account_changed", "Pet cache account changed before the operation completed."},
             {nullptr, "cat-1", "account_changed", "Pet cache account changed before the operation completed."},
             {"u1", "../cat-1", "invalid_metadata", "Invalid pet id: ../cat-1"}}) {
        Json bad = r.args(Json::array(), Json::array());
        bad["accountUid"] = c.uid;
        bad["petId"] = c.pet;
        EXPECT_EQ(r.call_error("reconcile_pet_asset_paths", bad),
                  (Json{{"stage", "publish"}, {"code", c.code}, {"message", c.message}}));
    }
}

}  // namespace

namespace {

// The server holds its answer for a second, so the reconcile call starts while the download still
// owns the pet. If it did not wait, it would list the folder before the video is there.
TEST(PathReconciliation, WaitsForARunningDownloadOfThePetAndSeesItsFile) {
    Reconcile r;
    r.set_active("cat-1");
    r.serve(media_testing::kClip, Json::array({{{"delay_seconds", 1}}}));
    // Qualified because the derived `args` takes path lists and hides this one.
    Json download = r.Cache::args("transition_video", "18-tr", 1);
    download["accountUid"] = "u1";
    const testing_support::Handover<driver::InvokeReply> done;
    r.harness->invoke_async("main", "cache_remote_pet_asset", download, done.giver());
    // Polls for up to 400 times 5 ms, about 2 s, until the server has seen the request and the
    // download is under way.
    for (int i = 0; i < 400 && r.server.requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Called straight from this thread: it has to wait for the download's lock.
    auto answer = media::reconcile_pet_asset_paths(*r.harness->app(), "u1", "cat-1", {}, {});
    ASSERT_TRUE(answer) << answer.error().dump();
    // The call reported no observed files, so the path in the snapshot comes from the folder as
    // the finished download left it.
    EXPECT_EQ((*answer)["userPetCache"]["userPetOverrides"]["cat-1"]["generatedVideoPaths"],
              Json::array({(r.videos() / "18-tr.webm").string()}));
    EXPECT_TRUE(done.take().ok);
}

}  // namespace
