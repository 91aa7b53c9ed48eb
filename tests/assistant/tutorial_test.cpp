/*
 * Tests the tutorial run as a state machine: a start from Main checks the desktop and takes it
 * over, page actions, timers and the double Shift move the step on, and the run ends as completed
 * or skipped. TutorialDesk prepares the conditions for a start, and walk_to brings a run to a
 * wanted step so that a test can begin where it needs to. Time moves by harness.advance and
 * pending work by harness.settle, so a check on a timer needs both first. The last tests cover the
 * progress file that records the outcome for an account.
 */
#include "assistant/tutorial_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>

#include "assistant/ask_desk.hpp"
#include "assistant/ask_services.hpp"
#include "assistant/tutorial_progress.hpp"
#include "assistant/tutorial_records.hpp"
#include "base/files.hpp"
#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "system/system_events.hpp"

namespace {

using ask_testing::AskDesk;
using base::Json;
using namespace std::chrono_literals;

// A desk where a run may start: Ask available, the pet on screen, media on disk.
struct TutorialDesk : AskDesk {
    std::filesystem::path media = home.root() / "media";
    std::string pet_id;

    // The order matters: the pet must be in the settings before its id can be read, and the id
    // must be known before the pet page can report ready for it. A start is refused without Ask,
    // the active pet or the media files, so they are in place before a test begins.
    TutorialDesk() {
        make_available();
        std::filesystem::create_directories(media);
        for (const char* name : {"sit.png", "front.png", "low.png", "sit.webm", "front.webm", "low.webm"}) {
            std::ofstream(media / name) << "x";
        }
        on_main([](shell::App& a) {
            ASSERT_TRUE(core::change_settings(a, [](core::Settings& s) {
                s.pets = {pets::PetProfile{}};
                s.pets.front().id = "p1";
                s.active_pet_id = "p1";
            }));
        });
        auto active = assistant::tutorial_active_pet_id(app());
        pet_id = active.value_or("");
        // The pet page draws its pet, so the pet counts as ready on the desktop.
        for (const char* stage : {"target", "presented"}) {
            auto reply = call("pet", "set_pet_renderer_ready",
                              {{"petId", pet_id}, {"assetStateId", "0000abcd"}, {"generation", 1}, {"ready", true},
                               {"stage", stage}});
            // A constructor cannot use GoogleTest's fatal assertions, so a refused report is
            // thrown and ends the test.
            if (!reply.ok) throw std::runtime_error(reply.value.dump());
        }
    }

    // A complete target that a start accepts, with single fields replaced by the overrides. A key
    // that is not in the list would be added, and the command refuses unknown keys.
    Json target(Json overrides = Json::object()) {
        Json t = {{"accountId", "acct-1"},
                  {"petId", pet_id},
                  {"petName", "Momo"},
                  {"petPronoun", "they"},
                  {"sittingImage", (media / "sit.png").string()},
                  {"frontImage", (media / "front.png").string()},
                  {"lowerLeftImage", (media / "low.png").string()},
                  {"sittingVideo", (media / "sit.webm").string()},
                  {"frontVideo", (media / "front.webm").string()},
                  {"lowerLeftVideo", (media / "low.webm").string()}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it) t[it.key()] = it.value();
        return t;
    }

    driver::InvokeReply start(Json t) { return call("main", "start_assistant_tutorial", {{"target", std::move(t)}}); }

    std::string run_id() {
        auto snapshot = assistant::assistant_tutorial_run_snapshot(app());
        return snapshot ? snapshot->run_id : std::string();
    }

    std::string step() {
        auto snapshot = assistant::assistant_tutorial_run_snapshot(app());
        return snapshot ? std::string(assistant::step_word(snapshot->step)) : std::string("idle");
    }

    // Sends an action as a page does, with the run id and the step the page believes is current.
    // Unless a test claims another step, the real one is sent. A refused call comes back as an
    // object with an "error" key, which keeps it apart from the plain false of an action that was
    // ignored.
    Json act(const std::string& window, const std::string& action, std::optional<std::string> claimed = {}) {
        auto reply = call(window, "assistant_tutorial_action",
                          {{"runId", run_id()}, {"step", claimed.value_or(step())}, {"action", action}});
        return reply.ok ? reply.value : Json({{"error", reply.value}});
    }

    std::optional<Json> progress(const std::string& account = "acct-1") {
        auto path = assistant::assistant_tutorial_progress_path(account);
        if (!path) return std::nullopt;
        auto text = base::read_file(*path);
        if (!text) return std::nullopt;
        return Json::parse(*text);
    }

    std::size_t analytics(const std::string& event) {
        std::size_t n = 0;
        for (const auto& payload : received("superpower://analytics", "main")) n += payload["event"] == event;
        return n;
    }

    // One event of the machine (a lock, a double Shift...) as its listener reports it.
    void system_event(const std::string& name) {
        auto handle = app();
        (void)system_integration::start_system_event_listener(handle);
        auto event = system_integration::system_event_named(name);
        ASSERT_TRUE(event.has_value()) << name;
        system_integration::inject_system_event(handle, *event);
        harness.settle();
    }
    void double_shift() {
        for (const char* name : {"shift_down_left", "shift_up_left", "shift_down_left", "shift_up_left"}) {
            system_event(name);
        }
    }

    // Puts the run into `target_step` through the page's own actions and the timers.
    void walk_to(const std::string& target_step) {
        // What moves the run on from a step: a word is an action sent by the tutorial page, a
        // number is the milliseconds to wait for a timer. From "guide", "next" leads to
        // "complete", which has no entry because the test itself decides how the run ends.
        const std::map<std::string, std::string> action_at = {
            {"preparing", "ready"}, {"summon", "summon"}, {"ask-typing", "typed"}, {"ask-input", "enter"},
            {"thinking", "2000"},   {"answer", "1000"},   {"next", "next"},        {"guide", "next"}};
        // The eight entries need at most eight turns, so ten is enough for a whole run and still
        // bounds the loop. The walk goes forward only: asking for a step already passed fails at
        // the lookup below once "complete" is reached.
        for (int guard = 0; guard < 10 && step() != target_step; ++guard) {
            const auto found = action_at.find(step());
            ASSERT_NE(found, action_at.end()) << "no way on from " << step();
            const std::string before = step();
            if (std::isdigit(static_cast<unsigned char>(found->second[0]))) {
                harness.advance(std::chrono::milliseconds(std::stoi(found->second)));
                harness.settle();
            } else {
                ASSERT_EQ(act("assistant-tutorial", found->second), Json(true)) << found->second << " at " << before;
            }
            ASSERT_NE(step(), before);
        }
        // A fatal assertion returns from this helper alone. The calling test goes on, so later
        // failures there may follow from this one.
        ASSERT_EQ(step(), target_step);
    }
};

TEST(AssistantTutorial, AWholeRunTakesTheDesktopAndGivesItBackCompleted) {
    TutorialDesk desk;
    ASSERT_TRUE(desk.window("pet").visible) << "the start needs the pet on screen";
    auto started = desk.start(desk.target());
    ASSERT_TRUE(started.ok) << started.value;
    EXPECT_EQ(started.value["step"], "preparing");
    EXPECT_EQ(started.value["runEpoch"], 1);
    EXPECT_EQ(started.value["version"], 1);
    EXPECT_EQ(started.value["runId"].get<std::string>().size(), 36U);
    // The window covers the monitor but stays hidden while the page prepares.
    auto window = desk.window("assistant-tutorial");
    EXPECT_EQ(window.url, "index.html?assistant-tutorial");
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.size, (shell::PhysicalSize{1920, 1080}));
    for (const char* label : {"assistant-tutorial", "main", "reminder"}) {
        EXPECT_EQ(desk.received("assistant-tutorial://state", label).size(), 1U) << label;
    }

    desk.walk_to("summon");
    EXPECT_TRUE(desk.window("assistant-tutorial").visible);
    EXPECT_FALSE(desk.window("main").visible);
    EXPECT_TRUE(desk.app().try_state<core::AppState>()->assistant_tutorial_owns_desktop.load());
    // Ask cannot be presented while the run owns the desktop.
    EXPECT_EQ(desk.call("main", "present_ask_window").value, Json("Assistant Tutorial owns the desktop"));

    desk.walk_to("thinking");
    // The timers only move the step they were armed for, and only when due.
    desk.harness.advance(1999ms);
    desk.harness.settle();
    EXPECT_EQ(desk.step(), "thinking");
    // One more millisecond would be enough here, but walk_to waits another 2000, so the clock
    // stands at 3999 ms since "thinking" began. It reads the step anew on each turn, so being late
    // does not upset the walk.
    desk.walk_to("complete");
    // Kept now because run_id() is empty once "got-it" has ended the run, and the progress file
    // must name this run.
    const std::string run = desk.run_id();
    EXPECT_EQ(desk.act("assistant-tutorial", "got-it"), Json(true));

    EXPECT_EQ(desk.step(), "idle");
    EXPECT_EQ(desk.call("main", "get_assistant_tutorial").value, Json(nullptr));
    EXPECT_TRUE(desk.window("main").visible);
    EXPECT_FALSE(desk.window("assistant-tutorial").visible);
    EXPECT_FALSE(desk.app().try_state<core::AppState>()->assistant_tutorial_owns_desktop.load());
    EXPECT_EQ(desk.received("assistant-tutorial://state", "main").back()["step"], "completed");
    EXPECT_EQ(desk.progress(), Json::parse(R"({"runId":")" + run + R"(","status":"completed","version":2})"));
    EXPECT_EQ(desk.analytics("superpower_tutorial_completed"), 1U);

    // A later run is the next epoch.
    auto again = desk.start(desk.target());
    ASSERT_TRUE(again.ok) << again.value;
    EXPECT_EQ(again.value["runEpoch"], 2);
}

TEST(AssistantTutorial, ActionsThatDoNotFitTheRunChangeNothing) {
    TutorialDesk desk;
    ASSERT_TRUE(desk.start(desk.target()).ok);
    desk.walk_to("summon");
    struct Case {
        const char* window;
        const char* action;
        const char* claimed;
        Json answer;
    };
    // "ready" is sent once with the true step, where it does not apply, and once with the step it
    // belongs to, which is already past; "typed" claims a step still to come. They come back as
    // false and not as an error, so a late or early message from a page is simply dropped.
    const Case cases[] = {
        {"assistant-tutorial", "ready", "summon", false},
        {"assistant-tutorial", "ready", "preparing", false},
        {"assistant-tutorial", "typed", "ask-typing", false},
        {"reminder", "reminder-ready", "summon", false},
        {"assistant-tutorial", "next", "summon", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desk.act(c.window, c.action, c.claimed), c.answer) << c.action << " at " << c.claimed;
        EXPECT_EQ(desk.step(), "summon");
    }
    // Another run's id is never this run's business.
    EXPECT_EQ(desk.call("assistant-tutorial", "assistant_tutorial_action",
                        {{"runId", "someone-else"}, {"step", "summon"}, {"action", "skip"}})
                  .value,
              Json(false));
    // Unknown words fail in the reader with the list of words.
    auto bad = desk.call("assistant-tutorial", "assistant_tutorial_action",
                         {{"runId", desk.run_id()}, {"step", "Summon"}, {"action", "summon"}});
    // Step words are matched with their case, so "Summon" is not "summon". This is an error and
    // not false, because the arguments could not be read at all.
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value.get<std::string>().find("unknown variant `Summon`, expected one of `preparing`"),
              std::string::npos);

    desk.walk_to("complete");
    // At "complete" the page's own ways out, "escape" and "skip", no longer apply, while an
    // interruption from Main still ends the run and records it as skipped.
    EXPECT_EQ(desk.act("assistant-tutorial", "escape"), Json(false));
    EXPECT_EQ(desk.act("assistant-tutorial", "skip"), Json(false));
    EXPECT_EQ(desk.step(), "complete");
    EXPECT_EQ(desk.act("main", "interrupted"), Json(true));
    EXPECT_EQ(desk.step(), "idle");
    EXPECT_EQ(desk.progress().value()["status"], "skipped");
    // Skipping does not bring Main back; only a completion does.
    EXPECT_FALSE(desk.window("main").visible);
}

TEST(AssistantTutorial, APageThatNeverGetsReadyIsSkippedAfterFifteenSeconds) {
    TutorialDesk desk;
    ASSERT_TRUE(desk.start(desk.target()).ok);
    // The limit is exact: 14999 ms leaves the run preparing, and the 1 ms below makes it 15000 and
    // ends it.
    desk.harness.advance(14999ms);
    desk.harness.settle();
    EXPECT_EQ(desk.step(), "preparing");
    desk.harness.advance(1ms);
    desk.harness.settle();
    EXPECT_EQ(desk.step(), "idle");
    EXPECT_EQ(desk.progress().value()["status"], "skipped");
    EXPECT_FALSE(desk.window("assistant-tutorial").visible);

    // Once ready, the watchdog has nothing left to do.
    ASSERT_TRUE(desk.start(desk.target()).ok);
    desk.walk_to("summon");
    desk.harness.advance(20000ms);
    desk.harness.settle();
    EXPECT_EQ(desk.step(), "summon");
}

TEST(AssistantTutorial, AFailedCompletionWaitsAtCompleteAndTheNextGotItFinishes) {
    TutorialDesk desk;
    ASSERT_TRUE(desk.start(desk.target()).ok);
    desk.walk_to("complete");
    // This is a copy of the services, so a change counts once set_ask_services hands it back. The
    // working function is kept so that the second half can undo the fault.
    auto services = assistant::ask_services(desk.app());
    auto working = services.present_main_window;
    services.present_main_window = [](const shell::App&) -> base::Status { return base::fail("main is stuck"); };
    assistant::set_ask_services(desk.app(), services);

    // Failing to show Main holds back the rest of the completion: no record, no event, and the
    // tutorial window stays up. The same run can therefore be finished by a second "got-it".
    EXPECT_EQ(desk.act("assistant-tutorial", "got-it"), Json({{"error", "main is stuck"}}));
    EXPECT_EQ(desk.step(), "complete");
    EXPECT_TRUE(desk.window("assistant-tutorial").visible);
    EXPECT_FALSE(desk.progress().has_value());
    EXPECT_EQ(desk.analytics("superpower_tutorial_completed"), 0U);

    services.present_main_window = working;
    assistant::set_ask_services(desk.app(), services);
    EXPECT_EQ(desk.act("assistant-tutorial", "got-it"), Json(true));
    EXPECT_EQ(desk.step(), "idle");
    EXPECT_EQ(desk.progress().value()["status"], "completed");
}

TEST(AssistantTutorial, OfTwoStartsAtOnceOnlyOneRuns) {
    TutorialDesk desk;
    std::mutex mutex;
    std::vector<driver::InvokeReply> replies;
    // Both calls are sent before settle is asked to finish the work, so they compete for the one
    // run. Which of them wins is left open; the test asks for exactly one success.
    for (int i = 0; i < 2; ++i) {
        desk.harness.invoke_async("main", "start_assistant_tutorial", {{"target", desk.target()}},
                                  [&](driver::InvokeReply reply) {
                                      // The replies may arrive on another thread, so the vector is
                                      // guarded both here and where it is read.
                                      std::lock_guard guard(mutex);
                                      replies.push_back(std::move(reply));
                                  });
    }
    desk.harness.settle();
    std::lock_guard guard(mutex);
    ASSERT_EQ(replies.size(), 2U);
    const int ok = static_cast<int>(replies[0].ok) + static_cast<int>(replies[1].ok);
    EXPECT_EQ(ok, 1);
    for (const auto& reply : replies) {
        if (!reply.ok) {
            EXPECT_EQ(reply.value, Json("Tutorial already active"));
        }
    }
}

TEST(AssistantTutorial, TheStartRefusesWhenTheDesktopCannotBeHandedOver) {
    TutorialDesk desk;
    std::filesystem::create_directories(desk.media / "folder.webm");
    struct Case {
        const char* what;
        const char* window;
        Json overrides;
        const char* text;
    };
    // Each case spoils one condition of an otherwise good start, so the text shows which check
    // refused it. The blank name is spaces and a tab, and folder.webm exists but is a directory,
    // so neither a name with some characters nor an existing path is enough.
    const Case cases[] = {
        {"from the pet", "pet", Json::object(), "Tutorial starts from Main only"},
        {"blank pet name", "main", {{"petName", " \t "}}, "Assistant unavailable"},
        {"another pet", "main", {{"petId", "not-the-active-pet"}}, "Tutorial pet changed"},
        {"a folder for a video", "main", {{"frontVideo", (desk.media / "folder.webm").string()}},
         "Tutorial media unavailable"},
        {"a missing image", "main", {{"sittingImage", (desk.media / "none.png").string()}},
         "Tutorial media unavailable"},
    };
    for (const auto& c : cases) {
        auto reply = desk.call(c.window, "start_assistant_tutorial", {{"target", desk.target(c.overrides)}});
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_EQ(reply.value, Json(c.text)) << c.what;
        EXPECT_EQ(desk.step(), "idle") << c.what;
    }
    auto extra = desk.target();
    extra["mood"] = "happy";
    auto read_error = desk.start(extra);
    EXPECT_FALSE(read_error.ok);
    EXPECT_NE(read_error.value.get<std::string>().find("invalid args `target`"), std::string::npos);
    auto pronoun = desk.start(desk.target({{"petPronoun", "it"}}));
    EXPECT_FALSE(pronoun.ok);

    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    EXPECT_EQ(desk.start(desk.target()).value, Json("Finish the current desktop interaction first"));
    // Ask has to be closed before the next check, because an open Ask gives a refusal of its own.
    // The id 1 names the single presentation made in this test.
    ASSERT_TRUE(desk.call("ask", "complete_ask_close", {{"presentationId", 1}}).value == Json(true));
    ASSERT_TRUE(desk.call("main", "set_ask_shortcut_available", {{"available", false}}).ok);
    EXPECT_EQ(desk.start(desk.target()).value, Json("Assistant unavailable"));
}

TEST(AssistantTutorial, TheShortcutSummonsAtSummonAndIsSwallowedElsewhere) {
    TutorialDesk desk;
    ASSERT_TRUE(desk.start(desk.target()).ok);
    desk.walk_to("summon");
    // The user's double Shift reaches the run and never the main window's Ask shortcut.
    desk.double_shift();
    EXPECT_EQ(desk.step(), "ask-typing");
    EXPECT_TRUE(desk.received("ask://shortcut-requested", "main").empty());
    EXPECT_EQ(desk.analytics("superpower_tutorial_intro"), 1U);
    EXPECT_EQ(desk.received("superpower://analytics", "main").back().dump(),
              R"({"event":"superpower_tutorial_intro","properties":{"method":"double_shift"}})");

    desk.walk_to("ask-input");
    // Asks the run directly. True means that the shortcut is taken even here, where it has no
    // effect: the step stays and the intro is not counted again.
    EXPECT_TRUE(assistant::tutorial_consumes_shortcut(desk.app()));
    desk.harness.settle();
    EXPECT_EQ(desk.step(), "ask-input");
    EXPECT_EQ(desk.analytics("superpower_tutorial_intro"), 1U);
}

TEST(AssistantTutorial, InterruptionsEndTheRunAsSkipped) {
    struct Case {
        const char* what;
        std::function<void(TutorialDesk&)> interrupt;
    };
    // Six ways to end a run without the page's own "skip". They begin at "guide" because "next" is
    // the action that fits there, and the last case uses it to trigger the check of the pet.
    const Case cases[] = {
        {"the window's close gesture",
         [](TutorialDesk& desk) {
             desk.harness.desktop().user_close("assistant-tutorial");
             desk.harness.settle();
         }},
        {"reloading the tutorial page",
         [](TutorialDesk& desk) {
             desk.on_main([](shell::App& app) { ASSERT_TRUE(app.get_window("assistant-tutorial")->reload()); });
         }},
        {"showing the main window",
         [](TutorialDesk& desk) {
             desk.harness.second_launch({"pembly-nook"});
             desk.harness.settle();
         }},
        {"the screen locking", [](TutorialDesk& desk) { desk.system_event("lock"); }},
        {"the machine going to sleep", [](TutorialDesk& desk) { desk.system_event("sleep"); }},
        {"the active pet changing",
         [](TutorialDesk& desk) {
             // Changed quietly: only the next step's check of the pet can notice.
             auto state = desk.app().try_state<core::AppState>();
             (*state->settings.lock())->active_pet_id = "another-pet";
             EXPECT_EQ(desk.act("assistant-tutorial", "next"), Json(false));
         }},
    };
    for (const auto& c : cases) {
        TutorialDesk desk;
        ASSERT_TRUE(desk.start(desk.target()).ok) << c.what;
        desk.walk_to("guide");
        c.interrupt(desk);
        EXPECT_EQ(desk.step(), "idle") << c.what;
        // Without a file this compares a null Json, so the case fails under its own name and does
        // not throw.
        EXPECT_EQ(desk.progress().value_or(Json())["status"], "skipped") << c.what;
        EXPECT_TRUE(desk.window("assistant-tutorial").label == "assistant-tutorial") << c.what;
    }
}

// ---- progress file ---------------------------------------------------------------------

TEST(TutorialProgress, OneFilePerTrimmedAccountThatReadsAsShownOnce) {
    AskDesk desk;
    auto path = assistant::assistant_tutorial_progress_path("abc");
    ASSERT_TRUE(path.has_value());
    // The name is the SHA-256 digest of the trimmed account id in hex, so the id itself does not
    // appear in it. Blanks around the id make no difference; upper and lower case do.
    EXPECT_EQ(path->filename(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json");
    EXPECT_EQ(assistant::assistant_tutorial_progress_path(" abc ").value(), *path);
    EXPECT_NE(assistant::assistant_tutorial_progress_path("ABC").value(), *path);

    EXPECT_EQ(desk.call("main", "has_shown_assistant_tutorial", {{"accountId", "abc"}}).value, Json(false));
    // Marking answers whether it wrote: true the first time, false once a status that counts is
    // there. The record has no runId because no run produced it.
    EXPECT_EQ(desk.call("main", "mark_assistant_tutorial_shown", {{"accountId", "abc"}}).value, Json(true));
    EXPECT_EQ(base::read_file(*path).value(), R"({"status":"shown","version":2})");
    EXPECT_EQ(desk.call("main", "has_shown_assistant_tutorial", {{"accountId", " abc"}}).value, Json(true));
    EXPECT_EQ(desk.call("main", "mark_assistant_tutorial_shown", {{"accountId", "abc"}}).value, Json(false));

    for (const char* blank : {"", "   "}) {
        EXPECT_EQ(desk.call("main", "has_shown_assistant_tutorial", {{"accountId", blank}}).value,
                  Json("Tutorial account is required"));
        EXPECT_EQ(desk.call("main", "mark_assistant_tutorial_shown", {{"accountId", blank}}).value,
                  Json("Tutorial account is required"));
    }
}

TEST(TutorialProgress, OnlyAKnownStatusCounts) {
    AskDesk desk;
    struct Case {
        const char* content;
        bool shown;
    };
    // The status decides. A missing version is accepted, as in the "completed" case; an unknown
    // status, broken JSON or a list reads as not shown and not as an error.
    const Case cases[] = {
        {R"({"status":"later","version":2})", false},
        {R"({"runId":"r","status":"skipped","version":2})", true},
        {R"({"status":"completed"})", true},
        {"not json {", false},
        {R"(["shown"])", false},
    };
    for (const auto& c : cases) {
        auto path = assistant::assistant_tutorial_progress_path("acct").value();
        std::filesystem::create_directories(path.parent_path());
        // The cases share one account and so one file. Truncating keeps a longer earlier text from
        // showing through, and the temporary stream is closed by the end of the statement, before
        // the command reads.
        std::ofstream(path, std::ios::trunc) << c.content;
        EXPECT_EQ(desk.call("main", "has_shown_assistant_tutorial", {{"accountId", "acct"}}).value, Json(c.shown))
            << c.content;
        // Marking replaces anything that does not count with the offered form.
        EXPECT_EQ(desk.call("main", "mark_assistant_tutorial_shown", {{"accountId", "acct"}}).value, Json(!c.shown))
            << c.content;
        if (!c.shown) {
            EXPECT_EQ(base::read_file(path).value(), R"({"status":"shown","version":2})");
        }
    }
    // A folder where the file should be is an error, not "not shown".
    auto path = assistant::assistant_tutorial_progress_path("folder-account").value();
    std::filesystem::create_directories(path);
    // Both commands have to fail here: a folder gives no answer to whether the tutorial was shown,
    // and marking must not claim to have recorded it.
    EXPECT_FALSE(desk.call("main", "has_shown_assistant_tutorial", {{"accountId", "folder-account"}}).ok);
    EXPECT_FALSE(desk.call("main", "mark_assistant_tutorial_shown", {{"accountId", "folder-account"}}).ok);
}

}  // namespace
