// The driver's eyes and hands on the simulated desktop, spoken to as a script would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/api_server.hpp"
#include "support/driver_process.hpp"
#include "support/temp_home.hpp"

namespace {

using testing_support::run_driver_script;
using Types = std::vector<std::string>;

// Returns a copy of the entry with this label from a "windows" answer, or JSON null when no window
// has it.
base::Json window_named(const base::Json& windows_line, const std::string& label) {
    for (const auto& window : windows_line["windows"]) {
        if (window["label"] == label) return window;
    }
    return nullptr;
}

// Sends one script and reads the answers by type. Each accepted pointer op gives a "pointer" line
// and then "done"; an unknown button or a coordinate that is not a number gives a single "error".
// Leaving buttons out altogether is accepted, as the third pointer op shows.
TEST(DriverDesktop, PointerNamesTheWindowUnderItAfterTheStackOrder) {
    testing_support::TempHome home;
    auto run = run_driver_script(home, "", {
        R"({"op":"windows"})",
        R"({"op":"pointer","x":900,"y":500,"buttons":["left"],"swapped":false})",
        R"({"op":"pointer","x":1700,"y":700,"buttons":[]})",
        R"({"op":"pointer","x":5,"y":5})",
        R"({"op":"pointer","x":5,"y":5,"buttons":["thumb"]})",
        R"({"op":"pointer","x":"far"})",
    });
    // An assertion instead of an expectation, because the code below indexes into the answers and
    // relies on their number.
    ASSERT_EQ(run.types_without_events(),
              (Types{"ready", "windows", "pointer", "done", "pointer", "done", "pointer", "done", "error", "error"}));
    const auto windows = run.of_type("windows").front();
    // Everything starts with one page load, and the stack runs from 0 up without gaps.
    std::vector<int> stack;
    for (const auto& window : windows["windows"]) {
        EXPECT_EQ(window["pageLoads"], 1) << window["label"];
        // The pet takes input only over its stage; every other window everywhere.
        if (window["label"] == "pet") EXPECT_TRUE(window["inputRegion"].is_array());
        else EXPECT_TRUE(window["inputRegion"].is_null()) << window["label"];
        stack.push_back(window["stackIndex"].get<int>());
    }
    // The windows are listed in an order of their own, so the indices are sorted first. After
    // that, position i must hold i; a duplicate or a gap shifts some value and fails.
    std::sort(stack.begin(), stack.end());
    for (std::size_t i = 0; i < stack.size(); ++i) EXPECT_EQ(stack[i], static_cast<int>(i));
    // Keep-above windows lie over the main window.
    EXPECT_GT(window_named(windows, "pet")["stackIndex"], window_named(windows, "main")["stackIndex"]);

    const auto pointers = run.of_type("pointer");
    // In its normal state the main window covers x from 410 to 1510 and y from 160 to 880, so
    // (900, 500) falls inside it, while (1700, 700) lies to its right.
    EXPECT_EQ(pointers[0]["window"], "main");
    // The pet stays hidden until its page has drawn a pet: the desktop is under the pointer.
    EXPECT_TRUE(pointers[1]["window"].is_null());
    EXPECT_TRUE(pointers[2]["window"].is_null()) << "the desktop itself";
}

// Walks the main window through the four states, asking for the window list after each change, and
// ends with an unknown state and an unknown window, which are both refused.
TEST(DriverDesktop, WindowStatesAsTheUserChangesThem) {
    testing_support::TempHome home;
    auto run = run_driver_script(home, "", {
        R"({"op":"set_window_state","window":"main","state":"maximized"})",
        R"({"op":"windows"})",
        R"({"op":"set_window_state","window":"main","state":"fullscreen"})",
        R"({"op":"windows"})",
        R"({"op":"set_window_state","window":"main","state":"normal"})",
        R"({"op":"windows"})",
        R"({"op":"set_window_state","window":"main","state":"minimized"})",
        R"({"op":"windows"})",
        R"({"op":"set_window_state","window":"main","state":"tiny"})",
        R"({"op":"set_window_state","window":"nowhere","state":"normal"})",
    });
    // Fixes the alternation of state change and list, so that lists[i] below is the picture after
    // the i-th change and pairs with expected[i].
    ASSERT_EQ(run.types_without_events(), (Types{"ready", "done", "windows", "done", "windows", "done", "windows",
                                                 "done", "windows", "error", "error"}));
    const auto lists = run.of_type("windows");
    struct Expected {
        bool minimized, maximized, fullscreen;
        int x, y, width, height;
    };
    // Fullscreen follows directly on maximized and must clear that flag. Normal then restores the
    // geometry from before both: 1100 by 720 centred in the 1920 by 1040 work area, since (1920 -
    // 1100) / 2 = 410 and (1040 - 720) / 2 = 160. Minimizing keeps that geometry and changes just
    // the flag.
    const Expected expected[] = {
        {false, true, false, 0, 0, 1920, 1040},   // the work area
        {false, false, true, 0, 0, 1920, 1080},   // the whole monitor
        {false, false, false, 410, 160, 1100, 720},  // back where it was
        {true, false, false, 410, 160, 1100, 720},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto main = window_named(lists[i], "main");
        const auto& e = expected[i];
        EXPECT_EQ(main["minimized"], e.minimized) << i;
        EXPECT_EQ(main["maximized"], e.maximized) << i;
        EXPECT_EQ(main["fullscreen"], e.fullscreen) << i;
        EXPECT_EQ(main["x"], e.x) << i;
        EXPECT_EQ(main["y"], e.y) << i;
        EXPECT_EQ(main["width"], e.width) << i;
        EXPECT_EQ(main["height"], e.height) << i;
    }
    EXPECT_FALSE(window_named(lists[3], "main")["focused"].get<bool>()) << "a minimised window loses the focus";
}

// Covers the monitor layout given at start, a scale change while running, and options that must
// stop the driver from starting.
TEST(DriverDesktop, MonitorsFromTheStartAndScaleChanges) {
    testing_support::TempHome home;
    // The single quotes belong to the value: the options reach the driver through a shell command
    // line, and the quotes keep the JSON in one piece.
    const std::string two_monitors =
        R"('[{"x":0,"y":0,"width":1920,"height":1080,"scale":1},{"x":1920,"y":0,"width":2560,"height":1440,"scale":1}]')";
    // x = 2000 puts the main window on the second monitor, which begins at 1920. That is the one
    // whose scale changes from 1 to 2, so the window has to move there first. The two adjacent
    // literals in set_monitors form one script line.
    auto run = run_driver_script(home, "--monitors " + two_monitors, {
        R"({"op":"move_window","window":"main","x":2000,"y":100})",
        R"({"op":"resize_window","window":"main","width":2560,"height":1664})",
        R"({"op":"windows"})",
        R"({"op":"set_monitors","monitors":[{"x":0,"y":0,"width":1920,"height":1080,"scale":1},)"
        R"({"x":1920,"y":0,"width":2560,"height":1440,"scale":2}]})",
        R"({"op":"windows"})",
    });
    ASSERT_EQ(run.types_without_events(), (Types{"ready", "done", "done", "windows", "done", "windows"}));
    const auto lists = run.of_type("windows");
    // The main page's zoom follows the window's scale, so the scale change reached it.
    EXPECT_DOUBLE_EQ(window_named(lists[0], "main")["zoom"].get<double>(), 2.0);
    // At scale 2, 2560 by 1664 pixels are 1280 by 832 logical units, half of what they were at
    // scale 1, and the zoom halves with them.
    EXPECT_DOUBLE_EQ(window_named(lists[1], "main")["zoom"].get<double>(), 1.0);

    // An empty monitor list, text that is not JSON and a clock that is not a number are refused
    // before the driver says "ready": there is no output at all and the exit status is not zero.
    for (const char* bad : {"--monitors '[]'", "--monitors nope", "--wall-clock soon"}) {
        auto refused = run_driver_script(home, bad, {});
        EXPECT_TRUE(refused.lines.empty()) << bad;
        EXPECT_NE(refused.status, 0) << bad;
    }
}

// Opening an address gives an "opened" line ahead of the reply, and the same target is added to
// the list that opener_calls returns. The program's own command and the plugin's command both end
// up in that one list.
TEST(DriverDesktop, TheOpenerRecordsInsteadOfOpening) {
    testing_support::TempHome home;
    auto run = run_driver_script(home, "", {
        R"({"op":"opener_calls"})",
        R"({"op":"invoke","id":1,"cmd":"open_external_url","args":{"url":"https://example.com/help"}})",
        R"({"op":"invoke","id":2,"cmd":"open_external_url","args":{"url":"file:///etc/passwd"}})",
        R"({"op":"invoke","id":3,"cmd":"plugin:opener|open_url","args":{"url":"mailto:help@example.com"}})",
        R"({"op":"opener_calls"})",
    });
    // Three invokes but two "opened" lines: the file: address is refused with a reply alone. That
    // is why opened[1] below belongs to the third invoke.
    ASSERT_EQ(run.types_without_events(),
              (Types{"ready", "opener_calls", "opened", "reply", "reply", "opened", "reply", "opener_calls"}));
    // Before the first call the list is an empty array, not null.
    EXPECT_EQ(run.of_type("opener_calls")[0]["calls"], base::Json::array());
    const auto opened = run.of_type("opened");
    EXPECT_EQ(opened[0]["target"], "https://example.com/help");
    EXPECT_EQ(opened[1]["target"], "mailto:help@example.com");
    const auto replies = run.of_type("reply");
    EXPECT_TRUE(replies[0].contains("ok"));
    EXPECT_TRUE(replies[1].contains("err")) << "refused before the opener";
    EXPECT_TRUE(replies[2].contains("ok")) << replies[2];
    EXPECT_EQ(run.of_type("opener_calls")[1]["calls"],
              (base::Json{"https://example.com/help", "mailto:help@example.com"}));
}

// Drives three inputs that would otherwise come from the real desktop: how long the user has been
// idle, clicks on the tray icon, and the time of day.
TEST(DriverDesktop, IdleTimeTrayIconAndWallClock) {
    testing_support::TempHome home;
    // Options before the bare -- are for the driver and those after it for the program. Started
    // with --autostart, the program keeps its main window hidden, which is what lets the tray
    // clicks below show an effect.
    auto run = run_driver_script(home, "--wall-clock 1800000000000 -- --autostart", {
        R"({"op":"invoke","id":1,"cmd":"get_recent_input_activity"})",
        R"({"op":"idle_time","ms":42000})",
        R"({"op":"invoke","id":2,"cmd":"get_recent_input_activity"})",
        R"({"op":"idle_time","ms":null})",
        R"({"op":"invoke","id":3,"cmd":"get_recent_input_activity"})",
        R"({"op":"idle_time","ms":-5})",
        R"({"op":"tray_icon_click","button":"left","phase":"down"})",
        R"({"op":"windows"})",
        R"({"op":"tray_icon_click","button":"right","phase":"up"})",
        R"({"op":"windows"})",
        R"({"op":"tray_icon_click","button":"left","phase":"up"})",
        R"({"op":"windows"})",
        R"({"op":"tray_icon_click","button":"left","phase":"sideways"})",
        R"({"op":"set_wall_clock","unixMs":1900000000000})",
        R"({"op":"set_wall_clock","unixMs":"later"})",
    });
    // The errors in this list belong, in order, to the negative idle time, the phase "sideways"
    // and the clock value "later".
    ASSERT_EQ(run.types_without_events(),
              (Types{"ready", "reply", "done", "reply", "done", "reply", "error", "done", "windows", "done", "windows",
                     "done", "windows", "error", "done", "error"}));
    const auto replies = run.of_type("reply");
    // Until an idle time is set the activity counts as unavailable, and setting it to null brings
    // that state back. idleMs is then an explicit null, so the key is present in both cases.
    EXPECT_EQ(replies[0]["ok"], (base::Json{{"available", false}, {"idleMs", nullptr}}));
    EXPECT_EQ(replies[1]["ok"], (base::Json{{"available", true}, {"idleMs", 42000}}));
    EXPECT_EQ(replies[2]["ok"], (base::Json{{"available", false}, {"idleMs", nullptr}}));
    // Only a left button coming up over the icon brings the main window up.
    const auto lists = run.of_type("windows");
    // The lists were taken after left down, right up and left up, in that order.
    EXPECT_FALSE(window_named(lists[0], "main")["visible"].get<bool>());
    EXPECT_FALSE(window_named(lists[1], "main")["visible"].get<bool>());
    EXPECT_TRUE(window_named(lists[2], "main")["visible"].get<bool>());
}

TEST(DriverDesktop, FoldersAreTheOnesTheProgramUses) {
    testing_support::TempHome home;
    // This folder is not created by the test, so its existence at the end shows that the program
    // made it.
    const auto data = home.root() / "data-elsewhere";
    // The last argument is an environment assignment for the driver's command line, quoted for the
    // shell. It moves just the data folder; cache and config keep their defaults under the
    // temporary home.
    auto run = run_driver_script(home, "", {R"({"op":"folders"})"}, "XDG_DATA_HOME='" + data.string() + "'");
    ASSERT_EQ(run.types_without_events(), (Types{"ready", "folders"}));
    const auto folders = run.of_type("folders").front();
    EXPECT_EQ(folders["data"], (data / "com.pemblynook.zorvy").string());
    EXPECT_EQ(folders["cache"], (home.root() / ".cache/com.pemblynook.zorvy").string());
    // The config answer is the bare base folder, whereas data and cache carry the program's own
    // subfolder.
    EXPECT_EQ(folders["config"], (home.root() / ".config").string());
    EXPECT_EQ(folders["resource"], std::filesystem::path(PEMBLY_DRIVER_PATH).parent_path().string());
    // The program really keeps its settings in the data folder it names.
    EXPECT_TRUE(std::filesystem::exists(data / "com.pemblynook.zorvy"));
}

// With "async" set, an invoke gives "done" at once and its "reply" later, both carrying the id of
// the request. An unknown command takes the same path: it is acknowledged and then fails in its
// reply, not as an "error" line.
TEST(DriverDesktop, AnAsynchronousInvokeIsAcknowledgedBeforeItsReply) {
    testing_support::TempHome home;
    auto run = run_driver_script(home, "", {
        R"({"op":"invoke","id":"a","async":true,"cmd":"get_desktop_runtime_environment"})",
        R"({"op":"invoke","id":"b","async":true,"cmd":"no_such_command"})",
        R"({"op":"advance","ms":10})",
    });
    ASSERT_EQ(run.types_without_events(), (Types{"ready", "done", "reply", "done", "reply", "done"}));
    const auto& lines = run.lines;
    // Keeps just the acknowledgements and replies, in the order they came, so the indices run:
    // done a, reply a, done b, reply b, and last the done of the advance.
    std::vector<base::Json> answers;
    for (const auto& line : lines) {
        if (line.value("type", "") == "done" || line.value("type", "") == "reply") answers.push_back(line);
    }
    EXPECT_EQ(answers[0], (base::Json{{"type", "done"}, {"op", "invoke"}, {"id", "a"}}));
    EXPECT_EQ(answers[1]["id"], "a");
    EXPECT_EQ(answers[1]["ok"]["osName"], "linux");
    EXPECT_EQ(answers[3], (base::Json{{"type", "reply"}, {"id", "b"}, {"err", "Command no_such_command not found"}}));
}

// A sign-in waits for its browser on the blocking pool: the driver acknowledges it, the
// clock moves on, and each cancel answers the cancelled sign-in before its own line.
TEST(DriverDesktop, PendingSignInsCanBeReplacedCancelledAndTimedOut) {
    testing_support::TempHome home;
    // A fragment of a script line: it closes args and config but not the outer object, so each use
    // adds the opening part with its own id and the final brace.
    const std::string google = R"("cmd":"start_google_oauth","args":{"config":{"clientId":"id","clientSecret":"secret"}})";
    // g2 starts while g1 is still waiting and replaces it. The cancel op spares apple and so ends
    // g2, a google sign-in. f is left alone until the clock moves by 180000 ms, its full three
    // minutes.
    auto run = run_driver_script(home, "", {
        R"({"op":"invoke","id":"g1","async":true,)" + google + "}",
        R"({"op":"advance","id":"a1","ms":1000})",
        R"({"op":"invoke","id":"g2","async":true,)" + google + "}",
        R"({"op":"invoke","id":"c","cmd":"cancel_other_oauth_polls","args":{"provider":"apple"}})",
        R"({"op":"invoke","id":"f","async":true,"cmd":"start_facebook_oauth","args":{"config":{"serverBaseUrl":"https://svc.test"}}})",
        R"({"op":"advance","id":"a2","ms":180000})",
    });
    // Each answer becomes a short text such as "done g1", so one comparison checks both kind and
    // order.
    std::vector<std::string> answers;
    for (const auto& line : run.lines) {
        const auto type = line.value("type", "");
        if (type == "done" || type == "reply") answers.push_back(type + " " + line.value("id", "?"));
    }
    // Four asynchronous invokes and advances need counting apart: g1, g2 and f give two lines
    // each, a1, a2 and c one each, nine in all. The iterator arithmetic below relies on at least
    // seven.
    ASSERT_EQ(answers.size(), 9u) << run.lines.size();
    // "reply g1" comes before "done g2", and "reply g2" before "reply c": a sign-in that is
    // replaced or cancelled is answered before the request that ended it.
    EXPECT_EQ(std::vector<std::string>(answers.begin(), answers.begin() + 7),
              (std::vector<std::string>{"done g1", "done a1", "reply g1", "done g2", "reply g2", "reply c", "done f"}));
    // The facebook sign-in times out once the clock reaches its three minutes; its answer
    // comes whenever the flow notices, about when the advance ends.
    std::sort(answers.begin() + 7, answers.end());
    EXPECT_EQ(std::vector<std::string>(answers.begin() + 7, answers.end()),
              (std::vector<std::string>{"done a2", "reply f"}));
    // A cancelled sign-in is not a failure: it answers ok with null, as does the cancel request
    // itself. The timeout is the one case that gives an err.
    for (const auto& reply : run.of_type("reply")) {
        if (reply["id"] == "f") {
            EXPECT_EQ(reply["err"], "Facebook sign-in timed out. Please try again.");
        } else {
            EXPECT_TRUE(reply.contains("ok") && reply["ok"].is_null()) << reply;
        }
    }
    // Each sign-in sent the browser to its provider, as the opener recorded.
    const auto opened = run.of_type("opened");
    // g1, g2 and f each opened the browser once, so index 0 is google's page and index 2
    // facebook's, which starts at the configured server.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_TRUE(opened[0]["target"].get<std::string>().starts_with("https://accounts.google.com/"));
    EXPECT_TRUE(opened[2]["target"].get<std::string>().starts_with("https://svc.test/api/auth/facebook/start?"));
}

// Answers are scripted ahead of the dialogs that use them. The three path answers go in order to
// the open dialogs 1 to 3, and the button answer goes to message 4. Message 5 finds nothing left
// and is treated as dismissed.
TEST(DriverDesktop, DialogsTakeScriptedAnswersAndUnscriptedOnesAreCancelled) {
    testing_support::TempHome home;
    auto run = run_driver_script(home, "", {
        R"({"op":"dialog_answer","paths":["/home/u/cat.png"]})",
        R"({"op":"dialog_answer","paths":["/a.png","/b.png"]})",
        R"({"op":"dialog_answer","paths":null})",
        R"({"op":"dialog_answer","button":"Delete"})",
        R"({"op":"invoke","id":1,"cmd":"plugin:dialog|open","args":{"options":{"title":"Pick a photo","defaultPath":"/home/u/old.png"}}})",
        R"({"op":"invoke","id":2,"cmd":"plugin:dialog|open","args":{"options":{"multiple":true}}})",
        R"({"op":"invoke","id":3,"cmd":"plugin:dialog|open"})",
        R"({"op":"invoke","id":4,"cmd":"plugin:dialog|message","args":{"message":"Delete it?","okLabel":"Delete","cancelLabel":"Keep"}})",
        R"({"op":"invoke","id":5,"cmd":"plugin:dialog|message","args":{"message":"Unscripted"}})",
        R"({"op":"invoke","id":6,"cmd":"plugin:dialog|message","args":{"message":"x","kind":"shout"}})",
        R"({"op":"dialog_answer","paths":"not a list"})",
        R"({"op":"dialogs"})",
    });
    // A bad kind in an invoke fails in its "reply", whereas a malformed dialog_answer op gives an
    // "error" line, as the driver's own ops do.
    ASSERT_EQ(run.types_without_events(), (Types{"ready", "done", "done", "done", "done", "reply", "reply", "reply",
                                                 "reply", "reply", "reply", "error", "dialogs"}));
    const auto replies = run.of_type("reply");
    // A single choice answers with a plain string and a multiple one with an array. Null paths
    // stand for a cancelled dialog, and a message answers with the label of the button pressed.
    EXPECT_EQ(replies[0]["ok"], "/home/u/cat.png");
    EXPECT_EQ(replies[1]["ok"], (base::Json{"/a.png", "/b.png"}));
    EXPECT_TRUE(replies[2]["ok"].is_null());
    EXPECT_EQ(replies[3]["ok"], "Delete");
    EXPECT_TRUE(replies[4]["ok"].is_null()) << "unscripted: dismissed";
    EXPECT_TRUE(replies[5].contains("err"));
    const auto shown = run.of_type("dialogs").front()["dialogs"];
    // Calls 1 to 5 were shown, including the unscripted one; call 6 was refused for its kind
    // before it became a dialog.
    ASSERT_EQ(shown.size(), 5u) << "a refused call shows nothing";
    EXPECT_EQ(shown[0]["kind"], "open");
    EXPECT_EQ(shown[0]["title"], "Pick a photo");
    // defaultPath is split at its last slash: "/home/u/old.png" gives the folder "/home/u" and the
    // suggested name "old.png".
    EXPECT_EQ(shown[0]["suggestedName"], "old.png");
    EXPECT_EQ(shown[0]["folder"], "/home/u");
    // Each belongs to the window whose page asked.
    for (const auto& dialog : shown) EXPECT_EQ(dialog["owner"], "main") << dialog;
    EXPECT_EQ(shown[1]["multiple"], true);
    EXPECT_EQ(shown[3]["kind"], "message");
    EXPECT_EQ(shown[3]["message"], "Delete it?");
}

// The device tools' storage and geocoder are the program's endpoints: set through the
// driver, a local service receives the requests.
TEST(DriverDesktop, DeviceToolsTalkToTheEndpointsTheDriverSets) {
    testing_support::TempHome home;
    // The server must be running before the script is written, because its address goes into the
    // set_endpoints line.
    testing_support::ApiServer server(home.root());
    ASSERT_TRUE(server.ready());
    // One answer serves both: a reverse lookup reads the object, an upload its download token.
    server.reply(200, R"({"lat":"48.85","lon":"2.35","display_name":"Paris","type":"city","downloadTokens":"tok-a"})");
    std::filesystem::create_directories(home.root() / "Documents");
    std::ofstream(home.root() / "Documents/a.txt") << "hello";
    // Built as an object and dumped, since the address and the CA path are known at run time
    // alone. The storage address ends in a slash here, yet the request further down has a single
    // slash before the bucket, so the ending makes no difference.
    const base::Json endpoints{{"op", "set_endpoints"},
                               {"endpoints", {{"storage", server.base_url() + "/v0/b/"}, {"geocoder", server.base_url()}}},
                               {"caFile", server.ca_file()}};
    // The endpoints come first so that both commands already use them. Each command takes a
    // parameter that is itself called "args", hence the nesting, and the last two literals join
    // into one script line.
    auto run = run_driver_script(home, "", {
        endpoints.dump(),
        R"({"op":"invoke","id":1,"cmd":"device_location_geocode","args":{"args":{"latitude":48.85,"longitude":2.35}}})",
        R"({"op":"invoke","id":2,"cmd":"device_fs_upload","args":{"args":{"path":"Documents/a.txt"},)"
        R"("grantedRoots":["Documents"],"bucket":"demo-bucket","uid":"u1","idToken":"secret"}})",
    });
    // These invokes are not asynchronous, so each gives its "reply" without a "done" before it.
    ASSERT_EQ(run.types_without_events(), (Types{"ready", "done", "reply", "reply"}));
    const auto replies = run.of_type("reply");
    ASSERT_TRUE(replies[0].contains("ok")) << replies[0];
    EXPECT_EQ(replies[0]["ok"]["places"][0]["name"], "Paris");
    ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
    const auto object = replies[1]["ok"]["objectPath"].get<std::string>();
    EXPECT_TRUE(object.starts_with("users/u1/agent-inbox/")) << object;
    // The object path consists of letters, digits, dashes, a dot and slashes, so replacing the
    // slashes is all the encoding it needs.
    const auto encoded = std::regex_replace(object, std::regex("/"), "%2F");
    EXPECT_EQ(replies[1]["ok"]["downloadUrl"],
              server.base_url() + "/v0/b/demo-bucket/o/" + encoded + "?alt=media&token=tok-a");

    const auto requests = server.requests();
    // One request per command, in the order of the invokes: the lookup reads with GET and the
    // upload sends the file's bytes with POST.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["target"], "/reverse?lat=48.85&lon=2.35&format=jsonv2");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["target"], "/v0/b/demo-bucket/o?uploadType=media&name=" + encoded);
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Firebase secret");
    EXPECT_EQ(requests[1]["body"], "hello");
}

// Checks which set_endpoints and set_location ops the driver accepts. Nothing is sent to the
// addresses, so no server is needed.
TEST(DriverDesktop, EndpointsAndLocationAreScripted) {
    testing_support::TempHome home;
    // The first op names this file, so it has to exist by then. The braces around the stream close
    // it before the driver starts.
    const auto ca = home.root() / "ca.pem";
    { std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n"; }
    // Refused in turn are an endpoint name the driver does not know, a scheme other than https and
    // a CA file that does not exist. For the location, "denied" needs no position, while an
    // unknown access word and a latitude given as text are refused.
    auto run = run_driver_script(home, "", {
        R"({"op":"set_endpoints","endpoints":{"googleToken":"https://127.0.0.1:4443/token","geocoder":"https://127.0.0.1:4443"},"caFile":")" +
            ca.string() + R"("})",
        R"({"op":"set_endpoints","endpoints":{"weather":"https://127.0.0.1:1"}})",
        R"({"op":"set_endpoints","endpoints":{"storage":"ftp://127.0.0.1"}})",
        R"({"op":"set_endpoints","endpoints":{},"caFile":"/no/such/ca.pem"})",
        R"({"op":"set_location","access":"allowed","position":{"latitude":51.5,"longitude":-0.12,"accuracy":35,"timestamp":1700000000.5}})",
        R"({"op":"set_location","access":"denied"})",
        R"({"op":"set_location","access":"maybe"})",
        R"({"op":"set_location","access":"allowed","position":{"latitude":"north"}})",
    });
    // One answer per op, in script order. Nothing is indexed afterwards, so an expectation is
    // enough here.
    EXPECT_EQ(run.types_without_events(),
              (Types{"ready", "done", "error", "error", "error", "done", "done", "error", "error"}));
}

}  // namespace
