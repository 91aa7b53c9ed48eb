// Downloads into the pet media cache, through the command pages call, on the
// whole program in the headless driver with a local HTTPS server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "media/cache_queries.hpp"
#include "media/cache_state.hpp"
#include "media/keying.hpp"
#include "media/media_fixture.hpp"
#include "support/handover.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using media_testing::Cache;
using media_testing::kClip;

TEST(PetAssetDownload, PoseImageIsDownloadedOnceAndThenServedFromTheCache) {
    Cache cache;
    ASSERT_TRUE(cache.server.ready());
    cache.serve("PNGDATA");
    auto first = cache.call(cache.args("pose_image", "03", 1));
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_TRUE(first.value.contains("settings"));
    EXPECT_EQ(cache.read(cache.images() / "03.png"), "PNGDATA");
    // The manifest maps a slot to its version, with no file name or extension in it.
    EXPECT_EQ(cache.read(cache.images() / "versions.json"), R"({"03":1})");
    EXPECT_EQ(cache.event_names(),
              (std::vector<std::string>{"pet-assets://cache-change download_started",
                                        "pet-assets://cache-progress download/started",
                                        "pet-assets://cache-progress download/succeeded",
                                        "pet-assets://cache-progress publish/started",
                                        "pet-assets://cache-change published",
                                        "pet-assets://cache-progress publish/succeeded"}));
    const Json started = cache.events()[0]["payload"];
    // Compared as text, so the order of the keys is checked along with their values. Both
    // revisions are 0 because a first file replaces nothing, and `manifestPersisted` is false
    // because versions.json has not been written yet.
    EXPECT_EQ(started.dump(),
              R"({"petId":"cat-1","kind":"pose_image","slot":"03","operationId":"op-1","previousVersion":null,)"
              R"("version":1,"reason":"first_download","revisionBefore":0,"revisionAfter":0,)"
              R"("phase":"download_started","manifestPersisted":false})");
    // Index 4 is the "published" change in the list above; by then the version is on disk.
    EXPECT_TRUE(cache.events()[4]["payload"]["manifestPersisted"].get<bool>());

    // The same version again: no request, no event.
    const auto requests = cache.server.requests().size();
    // Both counts are taken before the repeat, so the checks below compare against the state after
    // one download.
    const auto seen = cache.events().size();
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 1)).ok);
    EXPECT_EQ(cache.server.requests().size(), requests);
    EXPECT_EQ(cache.events().size(), seen);

    // Another slot once versions.json exists is a missing file, not a first download.
    ASSERT_TRUE(cache.call(cache.args("pose_image", "04", 1)).ok);
    EXPECT_EQ(cache.events(seen)[0]["payload"]["reason"], "file_missing");
}

TEST(PetAssetDownload, ReplacingAKnownAssetAdvancesTheRevisionAndDropsOlderFilesOfTheSlot) {
    Cache cache;
    cache.serve("OLD");
    // The dot and the capitals in ".JPG" are normalized, so the file is stored as 03.jpg.
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 1, ".JPG")).ok);
    EXPECT_EQ(cache.read(cache.images() / "03.jpg"), "OLD");
    // Shares the "03." start with the slot's image but is no image of it. The clean-up of older
    // files further down must leave it alone.
    std::ofstream(cache.images() / "03.greenscreen.mp4") << "unrelated";

    cache.serve("NEW");
    const auto seen = cache.events().size();
    // Asks for the same slot and extension with version 2, so the stored 1 no longer matches and
    // the file is fetched again.
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 2, "jpg")).ok);
    const auto later = cache.events(seen);
    EXPECT_EQ(later[0]["payload"]["reason"], "version_changed");
    EXPECT_EQ(later[0]["payload"]["previousVersion"], 1);
    const auto names = cache.event_names(seen);
    ASSERT_GE(names.size(), 2u);
    // Counted from the end, "publish/succeeded" comes last, the update just before it and the
    // "published" change before that. A first download has the same ending without the update.
    EXPECT_EQ(names[names.size() - 2], "pet-assets://cache-updated");
    EXPECT_EQ(later[later.size() - 2]["payload"].dump(),
              R"({"accountUid":null,"petId":"cat-1","kind":"pose_image","operationId":"op-1","revision":1})");
    // The change event and the update event have to carry the same revision, here 1.
    EXPECT_EQ(later[later.size() - 3]["payload"]["revisionAfter"], 1);

    // Another extension of the slot replaces the older file; a new file nobody listed moves no revision.
    cache.serve("WEBP");
    const auto before_webp = cache.events().size();
    // Moving from jpg to webp makes a new path that was neither on disk nor listed, so the
    // revision stays where it was although the version goes from 2 to 3.
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 3, "webp")).ok);
    EXPECT_EQ(cache.read(cache.images() / "03.webp"), "WEBP");
    EXPECT_FALSE(fs::exists(cache.images() / "03.jpg"));
    EXPECT_TRUE(fs::exists(cache.images() / "03.greenscreen.mp4"));
    // One entry per slot: the new version overwrites the old one even though the extension
    // changed.
    EXPECT_EQ(cache.read(cache.images() / "versions.json"), R"({"03":3})");
    const auto webp_names = cache.event_names(before_webp);
    EXPECT_EQ(std::count(webp_names.begin(), webp_names.end(), "pet-assets://cache-updated"), 0);
}

TEST(PetAssetDownload, TransitionVideoIsKeyedIntoTheWebmAndAFailedKeyingKeepsTheGoodFile) {
    Cache cache;
    cache.serve(kClip);
    // The request says mp4, but the published file is a webm. The download is kept as
    // "18-tr.greenscreen.mp4" for the keying step and is gone once that step is done.
    ASSERT_TRUE(cache.call(cache.args("transition_video", "18-tr", 1, "mp4")).ok);
    EXPECT_EQ(cache.read(cache.videos() / "18-tr.webm"), "KEYED:" + kClip);
    EXPECT_FALSE(fs::exists(cache.videos() / "18-tr.greenscreen.mp4"));
    const auto names = cache.event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "pet-assets://cache-progress process/succeeded"), 1);

    cache.keying->fail = true;
    // The extension falls back to "png" here, and the request still gets as far as keying.
    const Json failed = cache.failure(cache.args("transition_video", "18-tr", 2));
    // The message is a fixed start plus the failure's own text, and the record given by the keying
    // step is passed on unchanged under `ffmpegFailure`.
    EXPECT_EQ(failed.dump(),
              R"({"stage":"process","code":"keying","message":"Green-screen removal failed: ffmpeg exit code 1: broken clip",)"
              R"("ffmpegFailure":{"exit_reason":"non_zero_exit"}})");
    EXPECT_EQ(cache.read(cache.videos() / "18-tr.webm"), "KEYED:" + kClip);
    // The manifest stays at 1 along with the old file, so it still describes what is on disk.
    EXPECT_EQ(cache.read(cache.videos() / "versions.json"), R"({"18-tr":1})");
    EXPECT_FALSE(fs::exists(cache.videos() / "18-tr.greenscreen.mp4"));

    // A body that is not an MP4 or MOV never reaches ffmpeg.
    cache.keying->fail = false;
    cache.serve("#EXTM3U\nhttp://127.0.0.1/segment.ts\n");
    // A plain copy of the counter, taken after the earlier runs, so the check below sees just this
    // request.
    const int runs = cache.keying->runs;
    // The code is "keying" as for a failed run, so the unchanged run counter is what tells the two
    // apart.
    EXPECT_EQ(cache.failure(cache.args("transition_video", "19-tr", 1))["code"], "keying");
    EXPECT_EQ(cache.keying->runs, runs);
    EXPECT_FALSE(fs::exists(cache.videos() / "19-tr.webm"));
}

// One way a download can go wrong: what the server sends and what the failure must look like. Just
// the start of the message is compared, as the stalled case leaves the text after the colon open.
struct FailureCase {
    std::string name;
    std::string body;
    Json responses;
    std::string message_start;
    std::string code;
};

class DownloadFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailures, FailAsNetworkOrHttpAndKeepTheCachedFile) {
    const auto& c = GetParam();
    Cache cache;
    cache.serve("GOOD");
    ASSERT_TRUE(cache.call(cache.args("pose_image", "03", 1)).ok);

    // Replaces the script that served the good file. Version 2 is needed below, because version 1
    // would be answered from the cache without a request.
    cache.serve(c.body, c.responses);
    const Json failed = cache.failure(cache.args("pose_image", "03", 2));
    EXPECT_EQ(failed["stage"], "download");
    EXPECT_EQ(failed["code"], c.code);
    // `rfind` with position 0 gives 0 just when the message begins with the expected text.
    EXPECT_EQ(failed["message"].get<std::string>().rfind(c.message_start, 0), 0u) << failed.dump();
    EXPECT_EQ(cache.read(cache.images() / "03.png"), "GOOD");
    EXPECT_EQ(cache.read(cache.images() / "versions.json"), R"({"03":1})");
    // The two entries are 03.png and versions.json; a partly written download would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.images()), fs::directory_iterator()), 2)
        << "no staged file is left behind";
}

// The fixture caps images at 64 bytes, so 65 is the smallest body over the cap, and the streamed
// case pairs a one-byte body with 100 extra bytes. The stalled case holds its answer for 12 s
// against a limit of 8 s, which makes it the slow one. The last argument turns `name` into the
// test's suffix, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadFailures,
    testing::Values(FailureCase{"not_found", "x", Json::array({{{"status", 404}}}),
                                "Failed to download cloud asset (404 Not Found)", "http"},
                    FailureCase{"empty_body", "", Json::array(), "Failed to read cloud asset: response body was empty",
                                "network"},
                    FailureCase{"declared_over_cap", std::string(65, 'x'), Json::array(),
                                "Failed to read cloud asset: response body exceeds 64 bytes", "network"},
                    FailureCase{"streamed_over_cap", "x", Json::array({{{"extra_bytes", 100}}}),
                                "Failed to read cloud asset: response body exceeds 64 bytes", "network"},
                    FailureCase{"stalled", "x", Json::array({{{"delay_seconds", media_testing::kStalledSeconds}}}),
                                "Failed to download cloud asset: ", "network"}),
    [](const auto& test) { return test.param.name; });

TEST(PetAssetDownload, RefusesBadRequestsBeforeAnyWork) {
    Cache cache;
    cache.serve("PNG");
    // Names one argument to change, the value to give it, and the message and code expected back.
    struct Case {
        std::string key;
        Json value;
        std::string message;
        std::string code;
    };
    // The differences are small on purpose: "op_1" has an underscore where the fixture's "op-1" is
    // accepted, "Pose_Image" differs from a known kind by its capitals, and version 0 is one below
    // the minimum. The last case is well formed but nobody is signed in, so it fails as a changed
    // account instead of bad metadata.
    const std::vector<Case> cases = {
        {"petId", "../x", "Invalid cache asset identity", "invalid_metadata"},
        {"slot", std::string(161, 's'), "Invalid cache asset identity", "invalid_metadata"},
        {"operationId", "op_1", "Invalid cache operation id", "invalid_metadata"},
        {"version", 0, "Invalid asset version 0: must be >= 1", "invalid_metadata"},
        {"kind", "Pose_Image", "Unknown asset type: Pose_Image", "invalid_metadata"},
        {"extension", "png/../../x", "Unsupported asset extension: png/../../x", "invalid_metadata"},
        {"extension", "json", "Unsupported asset extension: json", "invalid_metadata"},
        {"accountUid", " ", "uid cannot be empty.", "invalid_metadata"},
        {"accountUid", "u1", "Pet cache account changed before the operation completed.", "account_changed"},
    };
    for (const auto& c : cases) {
        Json arguments = cache.args("pose_image", "versions", 1);
        // Overwrites one key of an otherwise complete request, or adds it in the case of
        // `accountUid`, so the message belongs to that key.
        arguments[c.key] = c.value;
        const Json failed = cache.failure(arguments);
        // Refusals carry the "publish" stage although nothing was downloaded or published.
        EXPECT_EQ(failed, (Json{{"stage", "publish"}, {"code", c.code}, {"message", c.message}})) << c.key;
    }
    // Checked once after the loop, so a request or an event caused by one of the cases would show
    // up here.
    EXPECT_TRUE(cache.server.requests().empty());
    EXPECT_TRUE(cache.events().empty());

    // A fraction is refused by the argument reader, with a text.
    Json fraction = cache.args("pose_image", "03", 1);
    // This refusal is a plain string, while the ones above are objects with a stage, a code and a
    // message.
    fraction["version"] = 1.5;
    EXPECT_TRUE(cache.failure(fraction).is_string());
}

TEST(PetAssetDownload, ListsThePathInTheAccountPetAndRecoversTheActivePet) {
    Cache cache;
    cache.sign_in("u1", true);
    cache.serve("PNG");
    Json arguments = cache.args("pose_image", "03", 1);
    // The spaces are trimmed before the uid is compared, so this matches the signed-in "u1" and
    // the file below is u1.json.
    arguments["accountUid"] = " u1 ";
    auto reply = cache.call(arguments);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    const std::string stored = (cache.images() / "03.png").string();
    EXPECT_EQ(reply.value["userPetCache"]["userPetOverrides"]["cat-1"]["generatedImagePaths"], Json::array({stored}));
    EXPECT_EQ(reply.value["userPetCache"]["activePetId"], "cat-1");
    const auto names = cache.event_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "settings://changed"), names.end());
    auto file = base::parse_json(cache.read(cache.home.data_dir() / "user_pets" / "u1.json"));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["userPetOverrides"]["cat-1"]["generatedImagePaths"], Json::array({stored}));

    // Listed before: a download of a new version advances the revision even without the file.
    fs::remove(cache.images() / "03.png");
    // The lambda changes a copy, so `arguments` keeps version 1.
    ASSERT_TRUE(cache.call([&] { Json a = arguments; a["version"] = 2; return a; }()).ok);
    const auto updated = cache.events();
    // Counts over the events of both downloads. The total of 1 therefore also shows that the first
    // one, whose path was not listed yet, announced no update.
    EXPECT_EQ(std::count_if(updated.begin(), updated.end(),
                            [](const Json& e) {
                                return e["event"] == "pet-assets://cache-updated" && e["payload"]["accountUid"] == "u1";
                            }),
              1);
}

// The uid matches, so the request is accepted, but the account has no pet "cat-1". The file is
// cached, while no account file is written and no settings event is sent.
TEST(PetAssetDownload, APetOutsideTheAccountIsCachedWithoutTouchingTheAccount) {
    Cache cache;
    cache.sign_in("u1", false);
    cache.serve("PNG");
    Json arguments = cache.args("pose_image", "03", 1);
    arguments["accountUid"] = "u1";
    ASSERT_TRUE(cache.call(arguments).ok);
    EXPECT_TRUE(fs::exists(cache.images() / "03.png"));
    EXPECT_FALSE(fs::exists(cache.home.data_dir() / "user_pets" / "u1.json"));
    const auto names = cache.event_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "settings://changed"), names.end());
}

}  // namespace

namespace {

// Runs the tool through the shell with its output discarded; a missing program gives a nonzero
// status and so false.
bool ffmpeg_available() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// Goes through the program's own keying step with a clip made on the spot, so it depends on the
// installed ffmpeg and is skipped without one.
TEST(PetAssetDownloadWithFfmpeg, AGreenScreenClipBecomesAReadyTransparentWebm) {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    Cache cache(true);
    const fs::path clip = cache.home.root() / "clip.mp4";
    // Makes one second at 10 frames per second, 64 by 64 pixels: pure green with a red square of
    // 32 pixels that starts at 16, which leaves a 16-pixel border on each side. The path is in
    // single quotes because the line goes through a shell.
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "'color=c=0x00FF00:s=64x64:d=1:r=10,drawbox=x=16:y=16:w=32:h=32:color=red:t=fill' "
        "-c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The clip has to stay within the fixture's video cap of 1 << 20 bytes, or the download would
    // fail before keying.
    cache.serve(*base::read_file(clip));

    auto reply = cache.call(cache.args("transition_video", "18-tr", 1, "mp4"));
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    const std::string webm = cache.read(cache.videos() / "18-tr.webm");
    EXPECT_EQ(webm.substr(0, 4), "\x1A\x45\xDF\xA3") << "an EBML (WebM) file";
    // Neither the downloaded clip nor the temporary output of the keying step may stay behind once
    // the webm is published.
    EXPECT_FALSE(fs::exists(cache.videos() / "18-tr.greenscreen.mp4"));
    EXPECT_FALSE(fs::exists(cache.videos() / "18-tr.webm.keying.tmp"));
    // Readiness is asked for the exact kind, slot and version, and the answer is an array, so
    // entry 0 belongs to the one requirement sent.
    const Json ready = cache.call_ok(
        "get_pet_asset_readiness",
        Json{{"petId", "cat-1"},
             {"requirements", Json::array({Json{{"kind", "transition_video"}, {"slot", "18-tr"}, {"version", 1}}})}});
    EXPECT_EQ(ready[0]["status"], "ready");

    // A body ffmpeg cannot read fails in the keying stage with the run's record; nothing is left for the slot.
    cache.serve(std::string("\0\0\0\x18" "ftypisom", 12) + "not really a movie");
    const Json failed = cache.failure(cache.args("transition_video", "19-tr", 1));
    EXPECT_EQ(failed["stage"], "process");
    EXPECT_EQ(failed["code"], "keying");
    // The content of the record depends on the real run, so just its presence is checked.
    EXPECT_TRUE(failed.contains("ffmpegFailure")) << failed.dump();
    EXPECT_FALSE(fs::exists(cache.videos() / "19-tr.webm"));
}

TEST(PetAssetDownload, ASlotIsBusyWhileItsDownloadRuns) {
    Cache cache;
    // The one-second delay is the window in which the slot has to be seen as busy.
    cache.serve("PNG", Json::array({{{"delay_seconds", 1}}}));
    const auto requests_before = cache.server.requests().size();
    const testing_support::Handover<driver::InvokeReply> done;
    // Sent without waiting, since a plain `call` would come back after the download had ended.
    cache.harness->invoke_async("main", "cache_remote_pet_asset", cache.args("pose_image", "03", 1), done.giver());
    const Json requirement = Json::array({Json{{"kind", "pose_image"}, {"slot", "03"}, {"version", 1}}});
    // Once its request reached the server, the download runs for the second the server
    // holds its answer back, however long a loaded machine took to start it.
    for (int i = 0; i < 2000 && cache.server.requests().size() == requests_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stops the test here if the request never arrived, as the status below would then say nothing
    // about a running download.
    ASSERT_GT(cache.server.requests().size(), requests_before);
    // Asked straight from this thread: the driver's calls wait for running work to settle.
    const std::string status =
        (*media::get_pet_asset_readiness(*cache.harness->app(), "cat-1", {{"pose_image", "03", 1}}))[0]["status"];
    EXPECT_EQ(status, "busy");
    // Waits for the download's reply, so the second question is asked when the file is in place
    // and the same slot answers "ready".
    const auto finished = done.take();
    EXPECT_TRUE(finished.ok) << finished.value.dump();
    EXPECT_EQ(cache.call_ok("get_pet_asset_readiness", Json{{"petId", "cat-1"}, {"requirements", requirement}})[0]
                  ["status"],
              "ready");
}

}  // namespace

namespace {

// Starts the download, signs `other` in once its request reached the server, and
// answers the download's reply.
driver::InvokeReply switch_account_during_download(Cache& cache, const Json& arguments, const std::string& other) {
    // The server may have answered earlier downloads, so the loop waits for the count to grow
    // rather than for a first request.
    const auto requests_before = cache.server.requests().size();
    const testing_support::Handover<driver::InvokeReply> done;
    cache.harness->invoke_async("main", "cache_remote_pet_asset", arguments, done.giver());
    // Waits at most about 2 s. Callers script a one-second delay, which leaves time to change the
    // account before the answer arrives.
    for (int i = 0; i < 400 && cache.server.requests().size() == requests_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Overwrites the signed-in account in memory while the download, started for the earlier uid,
    // is still running.
    cache.sign_in(other, true);
    return done.take();
}

TEST(PetAssetDownload, AnAccountSwitchDuringTheDownloadEndsAsAccountChangedWithoutTouchingTheOtherAccount) {
    Cache cache;
    cache.sign_in("u1", true);
    cache.serve("PNG", Json::array({{{"delay_seconds", 1}}}));
    Json arguments = cache.args("pose_image", "03", 1);
    arguments["accountUid"] = "u1";
    const auto reply = switch_account_during_download(cache, arguments, "u2");
    // The request was accepted while "u1" was signed in, so this failure comes from a second look
    // at the account after the download.
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, (Json{{"stage", "publish"},
                                 {"code", "account_changed"},
                                 {"message", "Pet cache account changed before the operation completed."}}));
    EXPECT_EQ(cache.read(cache.images() / "03.png"), "PNG") << "the file stays published";
    // `sign_in` writes no file, so either file here would mean the download had stored its result
    // in an account after the switch.
    EXPECT_FALSE(fs::exists(cache.home.data_dir() / "user_pets" / "u2.json"));
    EXPECT_FALSE(fs::exists(cache.home.data_dir() / "user_pets" / "u1.json"));
}

}  // namespace

namespace {

// A replaced file whose account changes before it is published still moved its revision on:
// the windows hear of that revision, as they no longer ask for the list every few seconds.
TEST(PetAssetDownload, AReplacementEndedByAnAccountSwitchStillAnnouncesItsRevision) {
    Cache cache;
    cache.sign_in("u1", true);
    cache.serve("OLD");
    Json first = cache.args("pose_image", "03", 1);
    first["accountUid"] = "u1";
    // Puts version 1 on disk and in the account's list, which makes the next download a
    // replacement that advances the revision.
    ASSERT_TRUE(cache.call(first).ok);

    // Only this second download is delayed, as the switch has to land inside it.
    cache.serve("NEW", Json::array({{{"delay_seconds", 1}}}));
    Json second = cache.args("pose_image", "03", 2);
    second["accountUid"] = "u1";
    // Taken before the second request, so the count at the end leaves out the events of the first
    // download.
    const auto seen = cache.events().size();
    const auto reply = switch_account_during_download(cache, second, "u2");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value["code"], "account_changed");
    // Exactly one update although the reply is an error: the new file was already in place when
    // the account turned out to have changed.
    const auto names = cache.event_names(seen);
    EXPECT_EQ(std::count(names.begin(), names.end(), "pet-assets://cache-updated"), 1);
}

}  // namespace
