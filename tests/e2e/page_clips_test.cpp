// The main window's clips in the real program: a keyed WebM on the skill screen
// plays from a blob, starts over each time it ends, and its blob is given back
// once the screen closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "keyed_clip.hpp"
#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// Opens the "sit" skill's screen and waits for its clip's first frame.
const char* const kOpenSkill = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let open = null;
for (let i = 0; i < 150 && !open; i++) {
  open = document.querySelector('[data-section="skills"] li[data-skill="sit"] [data-action="skill-details"]');
  if (!open) await sleep(100);
}
if (!open) return { missing: 'skill list' };
open.click();
for (let i = 0; i < 150; i++) {
  const video = document.querySelector('video.skill-video');
  if (video && video.readyState >= 2) {
    // In sight for the screenshot.
    video.scrollIntoView({ block: 'center' });
    await sleep(300);
    return { address: video.getAttribute('src').slice(0, 5), loop: video.loop };
  }
  await sleep(100);
}
return { missing: 'frame', error: document.querySelector('video.skill-video')?.error?.code ?? null };
)JS";

// Watches the clip across two of its ends, then closes the screen and tries the
// clip's address again.
const char* const kWatchAndClose = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const video = document.querySelector('video.skill-video');
const address = video.getAttribute('src');
let ends = 0;
video.addEventListener('ended', () => ends++);
const times = [];
for (let i = 0; i < 10; i++) {
  times.push(video.currentTime);
  await sleep(500);
}
// A clip that ended is loading anew for a moment: its next frame comes soon.
for (let i = 0; i < 50 && video.readyState < 2; i++) await sleep(50);
const canvas = document.createElement('canvas');
canvas.width = video.videoWidth;
canvas.height = video.videoHeight;
const g = canvas.getContext('2d');
g.drawImage(video, 0, 0);
const frame = { corner: g.getImageData(2, 2, 1, 1).data[3], centre: g.getImageData(32, 32, 1, 1).data[3] };
const playing = { ends, times, paused: video.paused, error: video.error?.code ?? null, frame };
document.querySelector('[data-action="close-skill"]').click();
await sleep(300);
const after = await fetch(address).then(() => 'readable', () => 'given back');
return { ...playing, after, shown: document.querySelectorAll('video.skill-video').length };
)JS";

// Hands the script to the main page through the script folder and waits up to 60 seconds for its
// result file. A failure comes back as an object with "missing", the same key the page scripts
// return when they find no skill list or frame, so callers check one key for both.
Json run_script(e2e::XSession& session, e2e::ScriptFolder& scripts, const std::string& name, const char* script) {
    scripts.request(name, "main", script);
    if (!session.wait_until([&] { return fs::exists(scripts.result_path(name)); }, 60s)) return Json{{"missing", "answer"}};
    // Text that does not parse gives a discarded value instead of an exception; it contains no
    // "ok", so the raw answer ends up under "missing" and shows in the failure message.
    const auto json = Json::parse(scripts.result(name), nullptr, false);
    return json.contains("ok") ? json["ok"] : Json{{"missing", scripts.result(name)}};
}

TEST(PageClips, TheSkillScreenPlaysItsKeyedClipOverAndOverAndGivesItBackWhenClosed) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";

    const fs::path keyed = e2e::keyed_pet(session.home(), "sit.webm");
    ASSERT_FALSE(keyed.empty()) << "ffmpeg could not make the clip";

    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    // Set before the start, since a process gets its environment when it is launched.
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();

    // Leaves the skill screen open with a frame loaded; the watching script reads that video
    // without a null check, so it has to run second.
    const Json opened = run_script(session, scripts, "open", kOpenSkill);
    ASSERT_FALSE(opened.contains("missing")) << opened << "\n" << session.program_log();
    // The script returns the first five characters of the address, just enough for "blob:".
    EXPECT_EQ(opened["address"], "blob:") << opened;
    // A looping video never fires "ended", so with loop on the count of ends below would stay at
    // 0.
    EXPECT_EQ(opened["loop"], false) << opened;
    // The screenshot is only a record: without the window or the tools the test goes on.
    if (auto main = session.window_labelled("main")) {
        const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "main-window-skill-clip.png";
        fs::create_directories(shot.parent_path());
        if (!session.screenshot(main->id, shot)) std::cout << "no screenshot: ImageMagick or xwd missing\n";
    }

    const Json result = run_script(session, scripts, "watch", kWatchAndClose);
    ASSERT_FALSE(result.contains("missing")) << result << "\n" << session.program_log();
    EXPECT_EQ(result["error"], nullptr) << result;
    // A video that reaches its end without looping becomes paused, so false after the ends means
    // it was started again.
    EXPECT_EQ(result["paused"], false) << result;
    // The 2-second clip ended at least twice in 5 seconds and played on each time.
    EXPECT_GE(result["ends"].get<int>(), 2) << result;
    // Counts the samples that lie past the one before. Times of 0.1, 0.6, 1.1, 1.6, 0.1, 0.6, 1.1,
    // 1.6, 0.1, 0.6 give 8, as the two restarts do not count; asking for 5 leaves room for loading
    // pauses.
    double last = 0;
    int forward = 0;
    for (const auto& time : result["times"]) {
        if (time.get<double>() > last) ++forward;
        // Updated on a fall too, or the samples after a restart would be held against the earlier
        // peak.
        last = time.get<double>();
    }
    EXPECT_GE(forward, 5) << "the clip's time moves on: " << result;
    // These are alpha values. A blank canvas is transparent as well, so the corner's 0 means
    // something only together with the centre's 255, which proves that a frame was drawn.
    EXPECT_EQ(result["frame"]["corner"], 0) << result;
    EXPECT_EQ(result["frame"]["centre"], 255) << result;
    // Fetching a revoked blob address is rejected, which the script turns into these words.
    EXPECT_EQ(result["after"], "given back") << result;
    EXPECT_EQ(result["shown"], 0) << result;
}

#endif

}  // namespace
