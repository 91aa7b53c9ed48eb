// The driver program itself, as tests outside this process speak to it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/driver_process.hpp"
#include "support/temp_home.hpp"

namespace {

// Runs the driver program as a child process, feeds it a script of JSON lines and checks what it
// prints and how it ends. run_driver splits the output into page events and the rest, so a test
// can address answers by position or compare their whole order through types. The first line is
// expected to be "ready", which puts the first answer at index 1. Each run gets a temporary home
// of its own, and scripts move simulated time on with "advance".
struct DriverRun {
    // Everything but page events, which come as they happen and are kept apart.
    std::vector<base::Json> lines;
    std::vector<base::Json> events;
    // This is the raw wait status, not the exit code: it has to pass WIFEXITED before WEXITSTATUS
    // gives a meaningful number.
    int status = -1;
};

DriverRun run_driver(const testing_support::TempHome& home, const std::string& options,
                     const std::vector<std::string>& input) {
    auto output = testing_support::run_driver_script(home, options, input);
    DriverRun run;
    run.status = output.status;
    // is_object is asked first because value needs an object; a line of any other kind goes to
    // lines. The reference is not const, so each line can be moved out of output, which is not
    // read again.
    for (auto& line : output.lines) {
        (line.is_object() && line.value("type", "") == "event" ? run.events : run.lines).push_back(std::move(line));
    }
    return run;
}

// Gives one entry per line, with "?" for an object that has no type, so index n here is still
// index n in run.lines.
std::vector<std::string> types(const DriverRun& run) {
    std::vector<std::string> out;
    for (const auto& line : run.lines) out.push_back(line.value("type", "?"));
    return out;
}

TEST(Driver, SpeaksJsonLinesAndEndsWithTheProgramsExitCode) {
    testing_support::TempHome home;
    auto run = run_driver(home, "", {
        R"({"op":"invoke","id":7,"window":"pet","cmd":"get_wellness_system_state"})",
        R"({"op":"invoke","id":8,"cmd":"no_such_command"})",
        R"({"op":"invoke","id":9,"cmd":"get_wellness_system_state","args":"bytes?"})",
        R"(not json)",
        R"({"op":"exit_request","id":10})",
        R"({"op":"advance","ms":2000})",
    });
    // Six is the least that can be right: ready, three replies, one error and the exit. Stopping
    // here keeps the indexes below within the vector.
    ASSERT_GE(run.lines.size(), 6u);
    EXPECT_EQ(run.lines.front(), (base::Json{{"type", "ready"}}));
    EXPECT_EQ(run.lines[1], (base::Json{{"type", "reply"}, {"id", 7}, {"ok", "active"}}));
    EXPECT_EQ(run.lines[2], (base::Json{{"type", "reply"}, {"id", 8}, {"err", "Command no_such_command not found"}}));
    // Args given as a string do not spoil this command: the answer is the same as for id 7, which
    // sent none.
    EXPECT_EQ(run.lines[3], (base::Json{{"type", "reply"}, {"id", 9}, {"ok", "active"}}));
    EXPECT_EQ(run.lines[4]["type"], "error");
    EXPECT_EQ(run.lines.back(), (base::Json{{"type", "exit"}, {"code", 0}}));
    int quit_events = 0;
    for (const auto& line : run.events) quit_events += line.value("event", "") == "app://quit-requested";
    EXPECT_EQ(quit_events, 5);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// A line nested deep enough to exhaust the stack of a recursive copy of its
// value is refused like any malformed line, and the session goes on.
TEST(Driver, LineNestedFarTooDeepIsRefused) {
    testing_support::TempHome home;
    // The brackets are balanced, 200,000 of each, so the text is well-formed JSON and its depth is
    // what gets it refused. It is sent once as the args of a command and once as a whole line,
    // hence the two errors expected below.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    auto run = run_driver(home, "", {
        R"({"op":"invoke","id":1,"cmd":"get_wellness_system_state","args":)" + deep + "}",
        deep,
        R"({"op":"invoke","id":2,"cmd":"get_wellness_system_state"})",
        R"({"op":"exit_request","id":3})",
        R"({"op":"advance","ms":2000})",
    });
    const auto seen = types(run);
    ASSERT_GE(seen.size(), 5U);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
              (std::vector<std::string>{"ready", "error", "error", "reply"}));
    EXPECT_EQ(run.lines[3], (base::Json{{"type", "reply"}, {"id", 2}, {"ok", "active"}}));
    EXPECT_EQ(seen.back(), "exit");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

TEST(Driver, ReportsFailedStartUpsWithTheirExitCodes) {
    struct Case {
        const char* options;
        int code;
    };
    // Each code is expected twice, in the exit line and as the status of the process. The process
    // outlives its exit line, since "windows" is still answered after it, and has to keep the code
    // until it ends.
    const Case cases[] = {{"--fail-context broken", 101}, {"--fail-tray nope", 1}};
    for (const auto& c : cases) {
        testing_support::TempHome home;
        auto run = run_driver(home, c.options, {R"({"op":"windows"})"});
        // The failed start-up is reported at once; the windows stay readable afterwards.
        ASSERT_EQ(types(run), (std::vector<std::string>{"ready", "exit", "windows"})) << c.options;
        EXPECT_EQ(run.lines[1], (base::Json{{"type", "exit"}, {"code", c.code}})) << c.options;
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), c.code) << c.options;
    }
    testing_support::TempHome home;
    auto autostart = run_driver(home, "-- --autostart", {R"({"op":"windows"})"});
    // This start succeeds, so there is no exit line and the windows answer sits at index 1, where
    // the loop below reads it.
    ASSERT_EQ(types(autostart), (std::vector<std::string>{"ready", "windows"}));
    for (const auto& window : autostart.lines[1]["windows"]) {
        if (window["label"] == "main") {
            EXPECT_FALSE(window["visible"].get<bool>());
        }
    }
}

TEST(Driver, ActsAsTheUserOnTheSimulatedDesktop) {
    testing_support::TempHome home;
    // Adjacent literals without a comma between them join into one, so the first two rows are a
    // single command. That leaves five commands, matched by the five lines after "ready".
    auto run = run_driver(home, "", {
        R"({"op":"set_monitors","monitors":[{"x":0,"y":0,"width":1920,"height":1080,"scale":1},)"
        R"({"x":1920,"y":0,"width":2560,"height":1440,"workArea":{"x":1920,"y":0,"width":2560,"height":1400},"scale":2}]})",
        R"({"op":"move_window","window":"main","x":2000,"y":100})",
        R"({"op":"resize_window","window":"main","width":1300,"height":800})",
        R"({"op":"set_monitors","monitors":[]})",
        R"({"op":"windows"})",
    });
    // The empty monitor list is refused with "error", and main is still found where the earlier
    // commands put it.
    ASSERT_EQ(types(run), (std::vector<std::string>{"ready", "done", "done", "done", "error", "windows"}));
    for (const auto& window : run.lines.back()["windows"]) {
        if (window["label"] != "main") continue;
        // x 2000 lies on the second monitor, which has scale 2; position and size come back as
        // they were sent, without that scale applied.
        EXPECT_EQ(window["x"], 2000);
        EXPECT_EQ(window["y"], 100);
        EXPECT_EQ(window["width"], 1300);
        EXPECT_EQ(window["height"], 800);
    }
}

// Another program's focused window decides the screen of the reminder window.
TEST(Driver, AnotherProgramsFocusedWindowChoosesTheReminderScreen) {
    testing_support::TempHome home;
    auto run = run_driver(home, "", {
        R"({"op":"set_monitors","monitors":[{"x":0,"y":0,"width":1920,"height":1080,"scale":1},)"
        R"({"x":1920,"y":0,"width":2560,"height":1440,"scale":2}]})",
        R"({"op":"focus_other_program","x":2000,"y":100,"width":900,"height":700})",
        R"({"op":"focus_other_program","x":2000,"y":100,"width":0,"height":700})",
        R"({"op":"invoke","window":"reminder","cmd":"resize_reminder_window","args":{"height":100},"id":"r"})",
        R"({"op":"windows"})",
    });
    ASSERT_EQ(types(run), (std::vector<std::string>{"ready", "done", "done", "error", "reply", "windows"}));
    // Without this flag, a list that lacks the reminder window would skip the checks in the loop
    // and pass.
    bool found = false;
    for (const auto& window : run.lines.back()["windows"]) {
        if (window["label"] != "reminder") continue;
        found = true;
        // 1920 + 2560 - 374 * 2 - 24 * 2, and 24 * 2 down.
        EXPECT_EQ(window["x"], 3684) << window.dump();
        // On the first screen, at scale 1, the same sums would give x = 1920 - 374 - 24 = 1522 and
        // y = 24, so either value tells the screens apart.
        EXPECT_EQ(window["y"], 48) << window.dump();
    }
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

TEST(Driver, APetOnAMonitorThatGoesAwayComesBackOnTheOneLeft) {
    testing_support::TempHome home;
    auto run = run_driver(home, "", {
        R"({"op":"set_monitors","monitors":[{"x":0,"y":0,"width":1920,"height":1080,"scale":1},)"
        R"({"x":1920,"y":0,"width":1920,"height":1080,"scale":1}]})",
        R"({"op":"advance","ms":1000})",
        R"({"op":"move_window","window":"pet","x":2600,"y":300})",
        R"({"op":"advance","ms":1000})",
        R"({"op":"set_monitors","monitors":[{"x":0,"y":0,"width":1920,"height":1080,"scale":1}]})",
        R"({"op":"advance","ms":800})",
        R"({"op":"windows"})",
    });
    ASSERT_FALSE(run.lines.empty());
    ASSERT_EQ(run.lines.back().value("type", ""), "windows");
    bool found = false;
    for (const auto& window : run.lines.back()["windows"]) {
        if (window["label"] != "pet") continue;
        found = true;
        const int x = window["x"];
        const int y = window["y"];
        // The exact spot is left open, but the whole window has to fit into 0 to 1920 by 0 to
        // 1080. A pet left at x 2600 would fail at the right edge.
        EXPECT_GE(x, 0);
        EXPECT_LE(x + window["width"].get<int>(), 1920) << window.dump();
        EXPECT_GE(y, 0);
        EXPECT_LE(y + window["height"].get<int>(), 1080) << window.dump();
    }
    EXPECT_TRUE(found);
    std::size_t completed = 0;
    for (const auto& event : run.events) completed += event.value("event", "") == "pet-display://recovery-completed";
    EXPECT_GE(completed, 1u) << "the pages hear that the recovery is done";
}

}  // namespace

namespace {

// Coming back to the desktop from a lock or from sleep repairs the pet window's
// transparent background, as showing it does: the pet page's composition record
// says so. Going away repairs nothing.
TEST(Driver, BackFromALockOrSleepThePetWindowIsRepaired) {
    struct Case {
        const char* away;
        const char* back;
    };
    const Case cases[] = {{"lock", "unlock"}, {"sleep", "resume"}};
    for (const auto& c : cases) {
        testing_support::TempHome home;
        // This is an unfinished command: each use appends the id and the closing brace, as in read
        // + "2}", so the three readings can be told apart.
        const std::string read = R"({"op":"invoke","window":"pet","cmd":"get_windows_pet_composition","id":)";
        auto run = run_driver(home, "",
                              {
                                  R"({"op":"advance","ms":1000})",
                                  read + "1}",
                                  R"({"op":"system_event","event":")" + std::string(c.away) + R"("})",
                                  R"({"op":"advance","ms":100})",
                                  read + "2}",
                                  R"({"op":"system_event","event":")" + std::string(c.back) + R"("})",
                                  R"({"op":"advance","ms":100})",
                                  read + "3}",
                              });
        // Replies without "ok" are left out, so a size of 3 proves that all three readings
        // succeeded. The lambda below relies on that, since operator[] would quietly insert an
        // empty record for an absent id.
        std::map<int, base::Json> records;
        for (const auto& line : run.lines) {
            if (line.value("type", "") == "reply" && line.contains("ok")) records[line["id"].get<int>()] = line["ok"];
        }
        ASSERT_EQ(records.size(), 3u) << c.back;
        const auto sequence = [&](int id) { return records[id]["repairSequence"].get<std::uint32_t>(); };
        EXPECT_EQ(sequence(2), sequence(1)) << c.away;
        // The count is compared with the reading before it, not with a fixed number, as start-up
        // may have counted repairs already: n, n, then n + 1.
        EXPECT_EQ(sequence(3), sequence(2) + 1) << c.back;
        EXPECT_EQ(records[3]["reason"], "show") << c.back;
        EXPECT_EQ(records[3]["redrawRequested"], true) << c.back;
    }
}

}  // namespace
