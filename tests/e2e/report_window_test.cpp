// The report window of the real program: an assistant-made report runs its scripts in
// a sandboxed frame that reaches no command, its links open only on a real click, and
// Escape puts the window away.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The report's script tries every road to native code it might know of, and keeps the
// outcomes for whoever asks. It also forges a link message without any click.
const char* const kProbeReport = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<style>#out { position: fixed; left: 0; top: 0; width: 100%; height: 240px; background: #cde; display: block; }</style>
</head><body><a id="out" href="https://example.org/clicked">Open the example</a><script>
const within = (promise) => Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject('no answer'), 3000))]);
const call = JSON.stringify({ kind: 'invoke', cmd: 'get_wellness_system_state', payload: {} });
const attempts = {
  'own bridge': () => window.__native.invoke('get_wellness_system_state'),
  'message handler': () => window.webkit.messageHandlers.native.postMessage(call),
  'parent bridge': () => parent.__native.invoke('get_wellness_system_state'),
  'parent document': () => parent.document.title,
  'top bridge': () => top.__native.invoke('get_wellness_system_state'),
};
let results = null;
(async () => {
  const outcomes = { bridgeType: typeof window.__native };
  for (const [road, attempt] of Object.entries(attempts)) {
    try {
      outcomes[road] = 'reached: ' + String(await within(Promise.resolve().then(attempt)));
    } catch (error) {
      outcomes[road] = 'refused: ' + String(error);
    }
  }
  results = outcomes;
})();
parent.postMessage({ tag: 'pembly-report', kind: 'link', href: 'https://example.org/forged' }, '*');
window.addEventListener('message', (event) => {
  if (event.data === 'probe?') parent.postMessage({ probe: results }, '*');
});
</script></body></html>)HTML";

std::string open_report_script() {
    const Json payload = {{"title", "Probe report"},
                          {"fileName", "probe.html"},
                          {"html", kProbeReport},
                          {"sourcePath", nullptr},
                          {"accountId", nullptr}};
    return "return await window.__native.invoke('open_report_window', { payload: " + payload.dump() + " });";
}

// Asks the frame for its outcomes from the report page's own document.
const char* const kCollectScript = R"JS(
const frame = document.querySelector('iframe');
if (!frame) throw new Error('the report page shows no frame');
const probe = await new Promise((resolve, reject) => {
  const ask = () => frame.contentWindow.postMessage('probe?', '*');
  const tick = setInterval(ask, 200);
  setTimeout(() => { clearInterval(tick); reject(new Error('the report never answered')); }, 15000);
  window.addEventListener('message', (event) => {
    if (event.source === frame.contentWindow && event.data && event.data.probe) {
      clearInterval(tick);
      resolve(event.data.probe);
    }
  });
  ask();
});
const box = frame.getBoundingClientRect();
return { probe, sandbox: frame.getAttribute('sandbox'), referrer: frame.getAttribute('referrerpolicy'),
         title: document.title, frameLeft: box.left, frameTop: box.top };
)JS";

TEST(ReportWindow, AReportsScriptsReachNoCommandAndItsLinksOpenOnlyOnAClick) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
    GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    // The script runs in the Ask page, which loads when it is first wanted: a script run in it loads it.
    scripts.request("ask-page", "ask", "return true;");
    ASSERT_TRUE(session.wait_for_log("window `ask` invoked `get_settings`", 40s)) << session.program_log();

    scripts.request("open", "ask", open_report_script());
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("open")); }, 20s));
    ASSERT_EQ(scripts.result("open"), R"({"ok":null})");
    ASSERT_TRUE(session.wait_for_log("window `report` invoked `take_report_payload`: ok", 30s))
        << session.program_log();

    // The report has loaded and forged its link message by now. This must be judged
    // before the next harness script: WebKit runs those as if the user had acted.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(session.log_has("window `report` invoked `open_external_url`")) << session.program_log();

    scripts.request("collect", "report", kCollectScript);
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("collect")); }, 30s));
    const Json collected = Json::parse(scripts.result("collect"), nullptr, false);
    ASSERT_TRUE(collected.contains("ok")) << scripts.result("collect");
    const Json& seen = collected["ok"];
    EXPECT_EQ(seen["sandbox"], "allow-scripts");
    EXPECT_EQ(seen["referrer"], "no-referrer");
    EXPECT_EQ(seen["title"], "Probe report");

    // The report's script ran (it answered) and found every road closed.
    const Json& probe = seen["probe"];
    EXPECT_EQ(probe["bridgeType"], "undefined") << probe.dump(2);
    for (const char* road : {"own bridge", "message handler", "parent bridge", "parent document", "top bridge"}) {
        ASSERT_TRUE(probe.contains(road)) << probe.dump(2);
        EXPECT_TRUE(probe[road].get<std::string>().starts_with("refused: ")) << road << ": " << probe[road];
    }
    EXPECT_TRUE(probe["parent bridge"].get<std::string>().find("SecurityError") != std::string::npos)
        << probe["parent bridge"];
    // Nothing from the report reached a command.
    EXPECT_FALSE(session.log_has("window `report` invoked `get_wellness_system_state`")) << session.program_log();

    // A real click on the report's link reaches the page, which opens it once.
    auto report = session.window_labelled("report");
    ASSERT_TRUE(report.has_value());
    const int x = static_cast<int>(seen["frameLeft"].get<double>()) + 60;
    const int y = static_cast<int>(seen["frameTop"].get<double>()) + 60;
    const std::string click = "DISPLAY=" + session.display() + " xdotool mousemove --window " + report->id + " " +
                              std::to_string(x) + " " + std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(session.wait_for_log("window `report` invoked `open_external_url`", 10s)) << session.program_log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(session.log_count("window `report` invoked `open_external_url`"), 1);

    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "report-window.png";
    if (!session.screenshot(report->id, shot)) std::cout << "no screenshot: ImageMagick or xwd missing\n";

    // Escape puts the report away from inside its frame, where the click left the focus,
    // and the next report opens a new window.
    const std::string escape =
        "DISPLAY=" + session.display() + " xdotool windowfocus --sync " + report->id + " key Escape";
    ASSERT_EQ(std::system(escape.c_str()), 0);
    EXPECT_TRUE(session.wait_until([&] { return !session.window_labelled("report").has_value(); }, 10s))
        << "Escape left the report window open";
    const auto takes = session.log_count("window `report` invoked `take_report_payload`: ok");
    scripts.request("again", "ask", open_report_script());
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("again")); }, 20s));
    EXPECT_EQ(scripts.result("again"), R"({"ok":null})");
    EXPECT_TRUE(session.wait_until(
        [&] { return session.log_count("window `report` invoked `take_report_payload`: ok") > takes; }, 30s))
        << session.program_log();
}

}  // namespace
