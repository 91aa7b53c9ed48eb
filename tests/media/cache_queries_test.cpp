// Readiness, revisions, invalidation and companion clips, through the commands
// pages call, on the whole program in the headless driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/media_fixture.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using media_testing::Cache;
using media_testing::kClip;

// Builds the object form of a requirement. The command also takes the array form, in the order
// kind, slot, version.
Json requirement(const std::string& kind, const std::string& slot, std::int64_t version) {
    return Json{{"kind", kind}, {"slot", slot}, {"version", version}};
}

Json readiness(Cache& cache, Json requirements) {
    return cache.call_ok("get_pet_asset_readiness", Json{{"petId", "cat-1"}, {"requirements", std::move(requirements)}});
}

// Keeps the order of the answers, which is the order of the requirements, so a test can compare
// positions.
std::vector<std::string> statuses(const Json& answers) {
    std::vector<std::string> out;
    for (const auto& a : answers) out.push_back(a["status"]);
    return out;
}

TEST(AssetReadiness, TellsWhatIsReadyStaleOrMissing) {
    Cache cache;
    cache.serve("PNG");
    ASSERT_TRUE(cache.call(cache.args("pose_image", "01", 3)).ok);
    cache.serve("WEBP");
    ASSERT_TRUE(cache.call(cache.args("pose_image", "02", 1, "webp")).ok);
    cache.serve(kClip);
    ASSERT_TRUE(cache.call(cache.args("transition_video", "18-tr", 1)).ok);
    // Opening the stream creates the file and nothing is written to it, which leaves a clip of
    // zero bytes.
    std::ofstream(cache.videos() / "empty.webm").flush();
    // The link leads to a good clip, yet it must count as missing: readiness does not accept a
    // link in place of the file.
    fs::create_symlink(cache.videos() / "18-tr.webm", cache.videos() / "linked.webm");

    // Slot 01 was cached at version 3, so asking for 3 is ready and asking for 4 is stale. The
    // third entry uses the array form. The last three slots have an empty file, a link and no file
    // at all.
    const Json answers = readiness(cache, Json::array({requirement("pose_image", "01", 3),
                                                       requirement("pose_image", "01", 4),
                                                       Json::array({"transition_video", "18-tr", 1}),
                                                       requirement("pose_image", "02", 1),
                                                       requirement("transition_video", "empty", 1),
                                                       requirement("transition_video", "linked", 1),
                                                       requirement("transition_video", "none", 1)}));
    EXPECT_EQ(statuses(answers),
              (std::vector<std::string>{"ready", "stale", "ready", "ready", "empty", "missing", "missing"}));
    // The version field repeats what was asked for and localVersion tells what is cached, so the
    // caller can see the gap: 4 against 3.
    EXPECT_EQ(answers[1].dump(),
              R"({"kind":"pose_image","slot":"01","version":4,"localVersion":3,"revision":1,"status":"stale"})");

    // A manifest that cannot be used makes a present file "manifest_invalid"; an empty file stays "empty".
    std::ofstream(cache.videos() / "versions.json") << "{not json";
    EXPECT_EQ(statuses(readiness(cache, Json::array({requirement("transition_video", "18-tr", 1),
                                                      requirement("transition_video", "empty", 1)}))),
              (std::vector<std::string>{"manifest_invalid", "empty"}));
}

TEST(AssetReadiness, RefusesBadRequestsWhole) {
    Cache cache;
    const Json ok = requirement("pose_image", "01", 1);
    struct Case {
        std::string pet;
        Json requirements;
        std::string message;
    };
    // A request needs between 1 and 512 requirements, and one bad entry refuses the whole list
    // even when a good one stands before it. Version 0 is refused as well. These messages do not
    // repeat the offending value.
    const std::vector<Case> cases = {
        {"cat 1", Json::array({ok}), "Invalid pet id"},
        {std::string(161, 'p'), Json::array({ok}), "Invalid pet id"},
        {"cat-1", Json::array(), "Invalid asset readiness request"},
        {"cat-1", Json(std::vector<Json>(513, ok)), "Invalid asset readiness request"},
        {"cat-1", Json::array({ok, requirement("pose_image", "a.b", 1)}), "Invalid asset requirement"},
        {"cat-1", Json::array({requirement("pose_image", "01", 0)}), "Invalid asset requirement"},
        {"cat-1", Json::array({requirement("Pose_Image", "01", 1)}), "Invalid asset kind"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache.call_error("get_pet_asset_readiness", Json{{"petId", c.pet}, {"requirements", c.requirements}}),
                  c.message)
            << c.requirements.dump().substr(0, 80);
    }
    // Exactly 512 is still accepted. The entries are identical and each gets its own answer, so
    // duplicates are not merged.
    EXPECT_EQ(readiness(cache, Json(std::vector<Json>(512, ok))).size(), 512u);

    Json extra = ok;
    extra["more"] = 1;
    Json fraction = ok;
    fraction["version"] = 2.5;
    // An unknown key, a fractional version and a bare string are refused because of their shape.
    // The message then names the `requirements` argument, so the test looks for that name and not
    // for a full text.
    for (const Json& bad : {extra, fraction, Json("x")}) {
        const Json refused =
            cache.call_error("get_pet_asset_readiness", Json{{"petId", "cat-1"}, {"requirements", Json::array({bad})}});
        EXPECT_NE(refused.get<std::string>().find("`requirements`"), std::string::npos) << refused;
    }
}

TEST(CacheInvalidation, RemovesTheSlotAndForcesARepairDownload) {
    Cache cache;
    cache.serve("PNG");
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 1)).ok);
    ASSERT_TRUE(cache.call(cache.args("pose_image", "04", 1)).ok);
    // Two more files for the same slot. The image under another extension has to go along with
    // 03.png, while the .greenscreen.mp4 file is not an image of the slot and must stay.
    std::ofstream(cache.images() / "03.webp") << "older";
    std::ofstream(cache.images() / "03.greenscreen.mp4") << "staged";

    const Json invalidate{{"petId", "cat-1"}, {"kind", "pose_image"}, {"slot", "03"}, {"reason", "media_error"}};
    EXPECT_TRUE(cache.call_ok("invalidate_cached_pet_asset", invalidate).contains("settings"));
    EXPECT_FALSE(fs::exists(cache.images() / "03.png"));
    EXPECT_FALSE(fs::exists(cache.images() / "03.webp"));
    EXPECT_TRUE(fs::exists(cache.images() / "03.greenscreen.mp4"));
    EXPECT_TRUE(fs::exists(cache.images() / "04.png"));
    // The slot's entry leaves the manifest together with its files, and the neighbour keeps its
    // own.
    EXPECT_EQ(cache.read(cache.images() / "versions.json"), R"({"04":1})");
    EXPECT_EQ(statuses(readiness(cache, Json::array({requirement("pose_image", "03", 1)}))),
              std::vector<std::string>{"missing"});

    // The same version downloads again, as a repair.
    const auto seen = cache.events().size();
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 1)).ok);
    EXPECT_EQ(cache.events(seen)[0]["payload"]["reason"], "media_error_repair");
    EXPECT_EQ(statuses(readiness(cache, Json::array({requirement("pose_image", "03", 1)}))),
              std::vector<std::string>{"ready"});

    // The slot "versions" never takes the manifest with it.
    Json versions_slot = invalidate;
    // This slot has the same stem as versions.json, so removing files by stem alone would delete
    // the manifest. Both entries must still be there afterwards.
    versions_slot["slot"] = "versions";
    (void)cache.call_ok("invalidate_cached_pet_asset", versions_slot);
    EXPECT_EQ(cache.read(cache.images() / "versions.json"), R"({"03":1,"04":1})");

    for (const auto& [key, value, message] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"reason", "Media_Error", "Cache invalidation requires an explicit media error"},
             {"slot", "03.png", "Invalid slot: 03.png"},
             {"petId", "", "Invalid pet id: "},
             {"kind", "video", "Unknown asset type: video"}}) {
        // Each case changes one key of a request that is otherwise valid, so the message can come
        // from that key alone. The reason is compared exactly: "Media_Error" is refused.
        Json bad = invalidate;
        bad[key] = value;
        EXPECT_EQ(cache.call_error("invalidate_cached_pet_asset", bad), message);
    }
}

TEST(CacheInvalidation, ClearsTheAccountPetsPathsAndLeavesAMissingFolderAlone) {
    Cache cache;
    cache.sign_in("u1", true);
    cache.serve(kClip);
    Json arguments = cache.args("transition_video", "18-tr", 1);
    // Ties the download to the signed-in account, so the clip's path is recorded in that account's
    // pet cache as well as on disk.
    arguments["accountUid"] = "u1";
    ASSERT_TRUE(cache.call(arguments).ok);

    const Json snapshot = cache.call_ok(
        "invalidate_cached_pet_asset",
        Json{{"petId", "cat-1"}, {"kind", "transition_video"}, {"slot", "18-tr"}, {"reason", "media_error"}});
    // The returned snapshot already shows the change: the list of paths is still there, but empty.
    EXPECT_EQ(snapshot["userPetCache"]["userPetOverrides"]["cat-1"]["generatedVideoPaths"], Json::array());
    // Losing its last entry leaves the manifest as an empty object; the file is not deleted.
    EXPECT_EQ(cache.read(cache.videos() / "versions.json"), "{}");

    (void)cache.call_ok("invalidate_cached_pet_asset",
                        Json{{"petId", "dog-2"}, {"kind", "transition_video"}, {"slot", "18-tr"}, {"reason", "media_error"}});
    // Invalidating a pet that has nothing cached succeeds, and it must not create a folder for it.
    EXPECT_FALSE(fs::exists(cache.home.data_dir() / "pets" / "dog-2"));
}

TEST(AssetRevisions, ListsPublishedRevisionsSortedAndSkillAssetsMergeAccountAndProfile) {
    Cache cache;
    EXPECT_EQ(cache.call_ok("get_pet_asset_cache_revisions", Json::object()), Json::array());
    cache.serve("PNG");
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 1)).ok);
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 2)).ok);
    const Json revisions = cache.call_ok("get_pet_asset_cache_revisions", Json::object());
    // Both downloads end up in one entry for slot 03. Its revision is a number of its own: 1 here,
    // while the version is already 2.
    ASSERT_EQ(revisions.size(), 1u);
    EXPECT_EQ(revisions[0]["revision"], 1);

    cache.sign_in("u1", true);
    {
        // The enclosing block releases both locks at its end, so they are not held while the
        // command below reads the same state.
        auto state = cache.harness->app()->try_state<core::AppState>();
        auto account = state->account_pet_cache.lock();
        (**account)->cache.user_pet_overrides["cat-1"].generated_image_paths = {"/b.png", "/a.png"};
        auto settings = state->settings.lock();
        pets::PetProfile profile;
        profile.id = "local";
        // The profile's own id is "local"; the request for "cat-1" finds it through server_id.
        profile.server_id = "cat-1";
        profile.generated_image_paths = {"/a.png", "/c.png"};
        profile.generated_video_paths = {"/v.webm"};
        (*settings)->pets.push_back(profile);
    }
    // The account holds b and a, the profile a and c. The answer joins them, lists the shared path
    // once and sorts the result. The video comes from the profile alone.
    EXPECT_EQ(cache.call_ok("get_pet_cached_skill_assets", Json{{"petId", "cat-1"}}).dump(),
              R"({"petId":"cat-1","generatedImagePaths":["/a.png","/b.png","/c.png"],"generatedVideoPaths":["/v.webm"]})");
    EXPECT_EQ(cache.call_error("get_pet_cached_skill_assets", Json{{"petId", "cat 1"}}), "Invalid pet id: cat 1");
}

TEST(CompanionVideos, KeysOnceThenAnswersFromTheFile) {
    Cache cache;
    cache.serve(kClip);
    // The source is an .mp4, but the stored file is a .webm named after the slot.
    const Json args{{"companionId", "c7"}, {"slot", "wave"}, {"url", cache.server.url("/wave.mp4")}};
    const std::string path = cache.call_ok("cache_companion_video", args);
    EXPECT_EQ(path, (cache.home.data_dir() / "companions" / "c7" / "keyed-videos" / "wave.webm").string());
    // The prefix shows that the stored clip went through the keying step and is not the raw
    // download.
    EXPECT_EQ(cache.read(path), "KEYED:" + kClip);
    // An unchanged request count proves that the second call was answered from the file, without
    // asking the server.
    const auto requests = cache.server.requests().size();
    EXPECT_EQ(cache.call_ok("cache_companion_video", args), path);
    EXPECT_EQ(cache.server.requests().size(), requests);

    // An empty clip left behind is downloaded again.
    std::ofstream(path, std::ios::trunc).flush();
    EXPECT_EQ(cache.call_ok("cache_companion_video", args), path);
    EXPECT_EQ(cache.read(path), "KEYED:" + kClip);
}

TEST(CompanionVideos, FailuresLeaveNoFileForTheSlot) {
    Cache cache;
    const fs::path folder = cache.home.data_dir() / "companions" / "c7" / "keyed-videos";
    Json args{{"companionId", "c7"}, {"slot", "wave"}, {"url", cache.server.url("/wave.mp4")}};

    cache.serve("x", Json::array({{{"status", 404}}}));
    EXPECT_EQ(cache.call_error("cache_companion_video", args), "Failed to download companion video (404 Not Found)");
    cache.serve(kClip);
    // Now the download succeeds and the step after it fails, so a file has already been fetched
    // when the error occurs.
    cache.keying->fail = true;
    EXPECT_EQ(cache.call_error("cache_companion_video", args),
              "Green-screen removal failed: ffmpeg exit code 1: broken clip");
    // Neither the finished clip nor the staged download may remain; a leftover wave.webm would be
    // returned by the next call as if it were good.
    EXPECT_FALSE(fs::exists(folder / "wave.webm"));
    EXPECT_FALSE(fs::exists(folder / "wave.greenscreen.mp4"));

    Json file_url = args;
    file_url["url"] = "file:///etc/passwd";
    // Only the beginning is compared, since the rest of the message depends on how the download
    // was refused.
    EXPECT_EQ(cache.call_error("cache_companion_video", file_url).get<std::string>().rfind("Failed to download companion video: ", 0), 0u);
    Json bad = args;
    bad["companionId"] = "";
    EXPECT_EQ(cache.call_error("cache_companion_video", bad), "Invalid companion id: ");
    // Starts again from the valid arguments. Otherwise the empty companion id from the previous
    // case would still be there alongside the bad slot.
    bad = args;
    bad["slot"] = "../x";
    EXPECT_EQ(cache.call_error("cache_companion_video", bad), "Invalid slot: ../x");
}

}  // namespace
