/*
 * Drives the program with simulated machine events and checks what they cause: messages to
 * windows, pet window repairs, reminder restarts, heartbeat samples and the double-shift request.
 * Most tests build a Program, which runs the application on a headless desktop; send() injects an
 * event by name, and received() and receivers() read the recorded deliveries back. Calls to the
 * replaced hooks collect in one HookCalls record that the hooks and the test share. The listener
 * tests use BareApp instead and put lambdas in place of the platform's listeners, so that they can
 * hold the sink and call it themselves.
 */
#include "system/system_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <variant>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "heartbeat/recorder.hpp"
#include "pet_window/private/state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using driver::Harness;

// An unknown name fails the test, but the function still returns a default event, because EXPECT
// does not leave the function and the caller needs a value.
platform::SystemEvent named(const std::string& name) {
    auto event = system_integration::system_event_named(name);
    EXPECT_TRUE(event.has_value()) << name;
    return event.value_or(platform::SystemEvent{});
}

// What the reminders' hook and the pet window were asked to do.
struct HookCalls {
    // Held by both recording lambdas for each append, so calls from different threads cannot
    // corrupt the vectors.
    std::mutex mutex;
    std::vector<std::string> recoveries;
    std::vector<std::string> reminder_restarts;
};

// The lambda holds the shared_ptr by value, so the record stays valid for as long as the hook
// exists, even past the Program that made it. Only the reminder hook is set here; the other
// members keep their defaults.
system_integration::SystemEventHooks watching(const std::shared_ptr<HookCalls>& calls) {
    system_integration::SystemEventHooks hooks;
    hooks.restart_reminder_schedule_after_system_event = [calls](shell::App&,
                                                                 system_integration::WellnessSystemState state) {
        std::lock_guard guard(calls->mutex);
        calls->reminder_restarts.emplace_back(system_integration::wellness_state_word(state));
    };
    return hooks;
}

// The whole program on the simulated desktop with both listeners started and the
// hooks watched.
struct Program {
    // The harness has to be started before its application can be taken. The hooks and the
    // recovery recorder are put in before the two listeners start, so they are in place for the
    // first event a listener passes on.
    Program() {
        harness.start();
        app = *harness.app();
        // calls is declared last in the struct but is already set here, since members are
        // initialised before the constructor body runs.
        system_integration::set_system_event_hooks(app, watching(calls));
        // The pet window's recovery requests are recorded instead of run.
        *pet_window::pet_window_state(app)->display_recovery_starter.lock_ignoring_poison() =
            [calls = calls](const shell::App&, const std::string& reason, std::uint64_t) {
                std::lock_guard guard(calls->mutex);
                calls->recoveries.push_back(reason);
            };
        (void)system_integration::start_system_event_listener(app);
        (void)system_integration::register_network_change_listener(app);
    }
    // Settles the harness after injecting, so a test can read the results right after the call
    // without waiting itself.
    void send(const std::string& name) {
        system_integration::inject_system_event(app, named(name));
        harness.settle();
    }
    // Payloads of `event` as the main window received them, in order.
    std::vector<std::string> received(const std::string& event) {
        std::vector<std::string> payloads;
        // The desktop's record covers the whole run, so the result includes deliveries from before
        // the latest send(). A test that wants only the new ones has to compare with an earlier
        // count.
        for (const auto& delivery : harness.desktop().deliveries()) {
            if (delivery.window == "main" && delivery.event == event) payloads.push_back(delivery.payload_json);
        }
        return payloads;
    }
    // Gives one entry per delivery, so a window told twice appears twice. The names are sorted
    // because the order in which windows are told is not part of the check.
    std::vector<std::string> receivers(const std::string& event) {
        std::vector<std::string> windows;
        for (const auto& delivery : harness.desktop().deliveries()) {
            if (delivery.event == event) windows.push_back(delivery.window);
        }
        std::sort(windows.begin(), windows.end());
        return windows;
    }
    // The reference points into state that the application manages, so it must not be used after
    // the Program is gone.
    core::AppState& state() { return *app.try_state<core::AppState>(); }
    pet_window::PetCompositionRecord composition() {
        // Returns a copy made while the lock is held; the lock is released when the statement
        // ends. Values taken before and after an event can therefore be compared.
        return *pet_window::pet_window_state(app)->composition.lock_ignoring_poison();
    }

    // Declared before the harness, so the temporary home is created first and removed last, and
    // exists for as long as the application runs.
    testing_support::TempHome home;
    Harness harness;
    shell::App app;
    std::shared_ptr<HookCalls> calls = std::make_shared<HookCalls>();
};

// Kept in alphabetical order to match the sorted result of receivers().
const std::vector<std::string> kAllWindows = {"ask", "main", "pet", "reminder", "screensaver"};

// One Program takes all four steps, because each state depends on the events before it: resume
// leads back to locked, since the lock came before the sleep, and only unlock leads to active.
TEST(SystemLifecycle, LockSleepResumeUnlockWalksThroughEachState) {
    Program program;
    // state is the JSON text of the payload, hence the inner quotes. power lists only the payloads
    // this step adds, and is empty where a step must add none.
    struct Step {
        const char* event;
        const char* state;
        std::vector<std::string> power;
    };
    const Step steps[] = {
        {"lock", "\"locked\"", {}},
        {"sleep", "\"sleeping\"", {R"({"displayActive":false,"signal":"sleep"})"}},
        {"resume", "\"locked\"", {R"({"displayActive":true,"signal":"wake"})"}},
        {"unlock", "\"active\"", {}},
    };
    const auto repairs_before = program.composition().repair_sequence;
    for (const auto& step : steps) {
        // received() returns everything so far, so the count taken before the step marks where its
        // own payloads begin. At resume the count is 1, for the sleep payload, and what follows it
        // must be just the wake payload.
        const auto power_before = program.received("pet://playback-power-event").size();
        program.send(step.event);
        const auto states = program.received("wellness://system-state-changed");
        // Has to stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(states.empty()) << step.event;
        EXPECT_EQ(states.back(), step.state) << step.event;
        const auto power = program.received("pet://playback-power-event");
        EXPECT_EQ(std::vector<std::string>(power.begin() + static_cast<std::ptrdiff_t>(power_before), power.end()),
                  step.power)
            << step.event;
    }
    // Four steps with one change each give 4 messages for the main window, and 4 * 5 = 20 over all
    // five windows. Power events come only from sleep and resume, which gives 2 * 5 = 10.
    EXPECT_EQ(program.received("wellness://system-state-changed").size(), 4u);
    EXPECT_EQ(program.receivers("wellness://system-state-changed").size(), 4 * kAllWindows.size());
    EXPECT_EQ(program.receivers("pet://playback-power-event").size(), 2 * kAllWindows.size());
    // Only the return to active repairs the pet window.
    EXPECT_EQ(program.composition().repair_sequence, repairs_before + 1);
    EXPECT_EQ(program.composition().reason, "show");
    EXPECT_EQ(program.calls->reminder_restarts, (std::vector<std::string>{"locked", "sleeping", "locked", "active"}));
    // The result is empty when the lock is poisoned, so it is checked before use. The first
    // dereference gives the guard, the second the state behind it.
    auto lifecycle = program.state().wellness_lifecycle.lock();
    ASSERT_TRUE(lifecycle.has_value());
    EXPECT_FALSE((*lifecycle)->locked);
    EXPECT_FALSE((*lifecycle)->sleeping);
}

// Each case starts with a new Program, so it begins in the active state with no deliveries of its
// own yet.
TEST(SystemLifecycle, ChangesThatLeaveTheStateAloneEmitNothing) {
    struct Case {
        std::vector<std::string> events;
        std::vector<std::string> states;
        std::vector<std::string> power_signals;
    };
    // Sleeping outranks locked: a lock during sleep emits nothing, but it is remembered, which is
    // why the last case resumes to locked and not to active. Repeated events, and a resume or
    // unlock with nothing to undo, emit nothing at all.
    const Case cases[] = {
        {{"lock", "sleep"}, {"\"locked\"", "\"sleeping\""}, {"sleep"}},
        {{"sleep", "lock"}, {"\"sleeping\""}, {"sleep"}},
        {{"sleep", "sleep"}, {"\"sleeping\""}, {"sleep"}},
        {{"lock", "lock", "unlock", "unlock"}, {"\"locked\"", "\"active\""}, {}},
        {{"resume"}, {}, {}},
        {{"unlock"}, {}, {}},
        {{"sleep", "lock", "resume"}, {"\"sleeping\"", "\"locked\""}, {"sleep", "wake"}},
    };
    for (const auto& c : cases) {
        Program program;
        for (const auto& event : c.events) program.send(event);
        // Names the failing case by its list of events, since the cases have no titles.
        const auto label = ::testing::PrintToString(c.events);
        EXPECT_EQ(program.received("wellness://system-state-changed"), c.states) << label;
        std::vector<std::string> signals;
        for (const auto& payload : program.received("pet://playback-power-event")) {
            // Only the signal word is compared here; the full payload text is checked in the test
            // above.
            signals.push_back(base::parse_json(payload)->at("signal").get<std::string>());
        }
        EXPECT_EQ(signals, c.power_signals) << label;
        // The schedule restarts once for each state that was announced, so ignored events must not
        // restart it.
        EXPECT_EQ(program.calls->reminder_restarts.size(), c.states.size()) << label;
    }
}

TEST(SystemLifecycle, PoisonedLockDropsTheChangeWithOneLine) {
    Program program;
    testing_support::LogCapture log;
    // Poisoned only after the listeners have started, so it is the handling of the lock event that
    // meets the poisoned state. The event is then given up as a whole: one log line, no message
    // and no reminder restart.
    program.state().wellness_lifecycle.poison();
    program.send("lock");
    EXPECT_TRUE(log.contains("[wellness] system lifecycle lock poisoned"));
    EXPECT_TRUE(program.received("wellness://system-state-changed").empty());
    EXPECT_TRUE(program.calls->reminder_restarts.empty());
}

TEST(SystemLifecycle, SleepClosesTheHeartbeatAndResumeRestartsIt) {
    Program program;
    // Gives the heartbeat a known interval: the sample closed by the sleep event must last exactly
    // these 5000 ms.
    program.harness.advance(5000ms);
    program.send("sleep");
    {
        // The guard lives only in this block. It has to be released before resume is sent, because
        // handling that event changes the recorder behind the same lock.
        auto recorder = program.app.try_state<heartbeat::HeartbeatState>()->recorder.lock();
        ASSERT_TRUE(recorder.has_value());
        ASSERT_FALSE((*recorder)->pending_samples.empty());
        const auto& sample = (*recorder)->pending_samples.back();
        EXPECT_EQ(sample.reason, heartbeat::SampleReason::SystemSleep);
        EXPECT_EQ(sample.duration_ms, 5000u);
        // With no mark set, no interval is open while the machine sleeps, so there is nothing from
        // which sleeping time could be measured.
        EXPECT_FALSE((*recorder)->last_mark.has_value());
    }
    // The sample must be on disk as soon as the sleep event is handled, and not just in memory.
    auto stored = base::read_file(program.home.data_dir() / "app-heartbeat.json");
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(stored->find("\"system_sleep\""), std::string::npos);
    EXPECT_FALSE(program.received("app://heartbeat-samples-ready").empty());

    // Time asleep is never counted.
    program.harness.advance(60'000ms);
    program.send("resume");
    auto recorder = program.app.try_state<heartbeat::HeartbeatState>()->recorder.lock();
    ASSERT_TRUE(recorder.has_value());
    // Resume sets a new mark at the current clock time, 60 s after the sleep. The number of
    // samples stays at 1, so the gap shows up neither as a sample of its own nor in the next
    // interval.
    ASSERT_TRUE((*recorder)->last_mark.has_value());
    EXPECT_EQ(*(*recorder)->last_mark, program.harness.clock().now());
    EXPECT_EQ((*recorder)->pending_samples.size(), 1u);
}

// Each entry is an event name or a step of the manual clock.
using KeyStep = std::variant<const char*, std::chrono::milliseconds>;

// The limit is inclusive: with the first tap at time zero, a second release at 300 + 100 = 400 ms
// asks, and one at 300 + 101 = 401 ms does not. Both halves of a tap must be on the same side,
// though the two taps may be on different sides. Another key, a modifier, a lock or a sleep in
// between cancels the gesture.
TEST(AskShortcut, DoubleShiftWithinThePairingWindowAsksOnce) {
    // requests counts the messages over the whole case. A pair uses up both of its taps, so three
    // taps ask once and four ask twice. In the slow case the releases fall at 0, 450, 750 and 850
    // ms; the first two are too far apart, and one request is expected in total.
    struct Case {
        const char* what;
        std::vector<KeyStep> steps;
        std::size_t requests;
    };
    // A tap is a press and a release; the gesture completes on the second release.
    const Case cases[] = {
        {"second release at 400 ms",
         {"shift_down_left", "shift_up_left", 300ms, "shift_down_left", 100ms, "shift_up_left"}, 1},
        {"second release at 401 ms",
         {"shift_down_left", "shift_up_left", 300ms, "shift_down_left", 101ms, "shift_up_left"}, 0},
        {"no fire before the second release", {"shift_down_left", "shift_up_left", "shift_down_left"}, 0},
        {"left then right tap", {"shift_down_left", "shift_up_left", 100ms, "shift_down_right", "shift_up_right"}, 1},
        {"release on the other side", {"shift_down_left", "shift_up_right", "shift_down_left", "shift_up_left"}, 0},
        {"second release on the other side",
         {"shift_down_left", "shift_up_left", "shift_down_left", "shift_up_right"}, 0},
        {"key in between", {"shift_down_left", "shift_up_left", "other_key", "shift_down_left", "shift_up_left"}, 0},
        {"modifier in between",
         {"shift_down_left", "shift_up_left", "modifier_key", "shift_down_left", "shift_up_left"}, 0},
        {"lock in between", {"shift_down_left", "shift_up_left", "lock", "shift_down_left", "shift_up_left"}, 0},
        {"sleep in between", {"shift_down_left", "shift_up_left", "sleep", "shift_down_left", "shift_up_left"}, 0},
        {"a held shift repeating is no tap",
         {"shift_down_left", 50ms, "shift_down_left", "shift_up_left", "shift_down_left", "shift_up_left"}, 0},
        {"triple tap asks once",
         {"shift_down_left", "shift_up_left", "shift_down_left", "shift_up_left", "shift_down_left",
          "shift_up_left"},
         1},
        {"two double taps ask twice",
         {"shift_down_left", "shift_up_left", "shift_down_left", "shift_up_left", "shift_down_left",
          "shift_up_left", "shift_down_left", "shift_up_left"},
         2},
        {"a slow pair lets a later tap start over",
         {"shift_down_left", "shift_up_left", 300ms, "shift_down_left", 150ms, "shift_up_left", 300ms,
          "shift_down_left", "shift_up_left", 100ms, "shift_down_left", "shift_up_left"},
         1},
    };
    for (const auto& c : cases) {
        Program program;
        for (const auto& step : c.steps) {
            // get_if gives null when the entry holds the other type. The variant has just two, so
            // the std::get in the else branch cannot throw.
            if (const auto* name = std::get_if<const char*>(&step)) {
                program.send(*name);
            } else {
                program.harness.advance(std::get<std::chrono::milliseconds>(step));
            }
        }
        // received() looks at the main window only, so this count alone would miss a message sent
        // to another window; the loop below covers that.
        EXPECT_EQ(program.received("ask://shortcut-requested").size(), c.requests) << c.what;
        // Only the main window is asked, with no payload.
        for (const auto& delivery : program.harness.desktop().deliveries()) {
            if (delivery.event != "ask://shortcut-requested") continue;
            EXPECT_EQ(delivery.window, "main") << c.what;
            EXPECT_EQ(delivery.payload_json, "null") << c.what;
        }
    }
}

TEST(DisplayChanges, EachChangeAsksThePetWindowForItsOwnRecovery) {
    Program program;
    // Two changes in a row must give two recoveries; they are not merged into one, even though
    // both carry the same reason.
    program.send("display_change");
    program.send("display_change");
    // Called directly and not through send(), so the harness has to be settled by hand before the
    // result is read. The reason given here must arrive unchanged.
    system_integration::request_surface_refresh(program.app, "surface_probe");
    program.harness.settle();
    std::lock_guard guard(program.calls->mutex);
    auto recoveries = program.calls->recoveries;
    // The recoveries are compared as a sorted copy, so the test does not depend on the order in
    // which they ran.
    std::sort(recoveries.begin(), recoveries.end());
    EXPECT_EQ(recoveries, (std::vector<std::string>{"display_change", "display_change", "surface_probe"}));
    // A display change is no lifecycle change.
    EXPECT_TRUE(program.calls->reminder_restarts.empty());
}

TEST(NetworkChanges, EveryWindowIsToldWithoutPayload) {
    Program program;
    program.send("network_change");
    program.send("network_change");
    std::vector<std::string> expected;
    // Adds each name twice in a row, once per event: ask, ask, main, main and so on. That is the
    // order receivers() gives after sorting.
    for (const auto& window : kAllWindows) expected.insert(expected.end(), 2, window);
    EXPECT_EQ(program.receivers("desktop-network-changed"), expected);
    EXPECT_EQ(program.received("desktop-network-changed"), (std::vector<std::string>{"null", "null"}));
    // Nothing of the lifecycle moves.
    EXPECT_TRUE(program.received("wellness://system-state-changed").empty());
}

// An application that is built but never run: enough for the listeners' bookkeeping.
struct BareApp {
    BareApp() {
        auto clock = std::make_shared<runtime::ManualClock>();
        tasks = std::make_shared<runtime::Runtime>(clock, 1);
        app = *shell::AppBuilder().build({}, std::make_shared<shell::headless::HeadlessBackend>(), tasks);
        // Added by hand, because the builder is used here without any of the program's own setup,
        // and the lifecycle state that locked() reads lives in AppState.
        app.manage(std::make_shared<core::AppState>(core::Settings{}));
    }
    // The guard is a temporary, so the lock is held only until the value has been read. It must
    // not be poisoned, since the result is dereferenced without a check.
    bool locked() { return (*app.try_state<core::AppState>()->wellness_lifecycle.lock())->locked; }

    // Declared before app, so the runtime is destroyed after the application that uses it.
    std::shared_ptr<runtime::Runtime> tasks;
    shell::App app;
};

TEST(SystemEventListeners, EachStartsOnceAndFeedsTheProgram) {
    BareApp bare;
    auto sinks = std::make_shared<std::vector<platform::SystemEventSink>>();
    auto network_starts = std::make_shared<int>(0);
    auto listeners = std::make_shared<platform::SystemEventListeners>();
    // Keeps the sink it is given, so the test can later deliver events through it in the machine's
    // place. The vector is shared because the lambda lives on inside the managed listeners.
    listeners->system = {[sinks](platform::SystemEventSink sink) {
        sinks->push_back(std::move(sink));
        return base::ok();
    }};
    // Only counts how often it is started and lets its sink go, as no network event is sent in
    // this test.
    listeners->network = {[network_starts](platform::SystemEventSink) {
        ++*network_starts;
        return base::ok();
    }};
    bare.app.manage(listeners);

    // Before its listener started, an event is dropped as the machine's would be.
    system_integration::inject_system_event(bare.app, named("lock"));
    EXPECT_FALSE(bare.locked());

    // The second round must succeed as well, yet must not reach the lambdas again: one sink and
    // one network start are expected afterwards.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(system_integration::start_system_event_listener(bare.app).has_value());
        EXPECT_TRUE(system_integration::register_network_change_listener(bare.app).has_value());
    }
    ASSERT_EQ(sinks->size(), 1u);
    EXPECT_EQ(*network_starts, 1);

    // Goes through the stored sink and not through inject_system_event(), which is the way a
    // platform listener would deliver it.
    sinks->front()(named("lock"));
    EXPECT_TRUE(bare.locked());
    sinks->front()(named("unlock"));
    EXPECT_FALSE(bare.locked());
}

TEST(SystemEventListeners, ASinkDoesNotKeepTheApplicationAlive) {
    auto sinks = std::make_shared<std::vector<platform::SystemEventSink>>();
    // Only observes the state, so it does not itself keep alive what the test expects to be freed.
    std::weak_ptr<core::AppState> state;
    {
        // The application and its listeners end with this block, while the sink lives on in the
        // outer vector. If the sink owned the application, the state would still be alive after
        // the block.
        BareApp bare;
        auto listeners = std::make_shared<platform::SystemEventListeners>();
        // The listener keeps its sink, as the machine's listeners do, and the
        // application keeps the listener.
        listeners->system = {[sinks](platform::SystemEventSink sink) {
            sinks->push_back(std::move(sink));
            return base::ok();
        }};
        bare.app.manage(listeners);
        ASSERT_TRUE(system_integration::start_system_event_listener(bare.app).has_value());
        state = bare.app.try_state<core::AppState>();
    }
    // Shows that the sink still exists, so the expired state below cannot be explained by the sink
    // having gone too.
    ASSERT_EQ(sinks->size(), 1u);
    EXPECT_TRUE(state.expired()) << "the sink holds the application: a cycle that is never freed";
    // An event after the application is gone goes nowhere.
    sinks->front()(named("lock"));
}

TEST(SystemEventListeners, StartFailuresAreLoggedAndNeverFailTheSetupStep) {
    BareApp bare;
    testing_support::LogCapture log;
    auto listeners = std::make_shared<platform::SystemEventListeners>();
    // Both lambdas report a failure, which the two start functions must turn into a log line and a
    // successful result, so that startup goes on.
    listeners->system = {[](platform::SystemEventSink) { return base::Status(base::fail("no system bus")); }};
    listeners->network = {[](platform::SystemEventSink) { return base::Status(base::fail("no monitor")); }};
    bare.app.manage(listeners);
    EXPECT_TRUE(system_integration::start_system_event_listener(bare.app).has_value());
    EXPECT_TRUE(system_integration::register_network_change_listener(bare.app).has_value());
    // Compares the complete log, so any additional line fails the test as well. The order is that
    // of the two calls above.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[wellness] failed to start system event listener: no system bus",
                               "[network] native change listener registration failed: no monitor",
                           }));
}

TEST(SystemEventListeners, DriverNamesCoverEveryEvent) {
    using platform::KeyClass;
    using platform::KeySide;
    using platform::SystemEventKind;
    struct Case {
        const char* name;
        SystemEventKind kind;
        KeyClass key;
        KeySide side;
    };
    // Events that are not keys still carry a key and a side, expected here as Other and Left. The
    // modifier key has no side in its name and also reports Left.
    const Case cases[] = {
        {"lock", SystemEventKind::Lock, KeyClass::Other, KeySide::Left},
        {"sleep", SystemEventKind::Suspend, KeyClass::Other, KeySide::Left},
        {"shift_down_right", SystemEventKind::Key, KeyClass::ShiftDown, KeySide::Right},
        {"shift_up_left", SystemEventKind::Key, KeyClass::ShiftUp, KeySide::Left},
        {"modifier_key", SystemEventKind::Key, KeyClass::Modifier, KeySide::Left},
        {"network_change", SystemEventKind::NetworkChange, KeyClass::Other, KeySide::Left},
    };
    for (const auto& c : cases) {
        auto event = system_integration::system_event_named(c.name);
        ASSERT_TRUE(event.has_value()) << c.name;
        EXPECT_EQ(event->kind, c.kind) << c.name;
        EXPECT_EQ(event->key, c.key) << c.name;
        EXPECT_EQ(event->side, c.side) << c.name;
    }
    // Names are matched in full and with their case, so a capital letter or a mere beginning of a
    // name finds nothing.
    EXPECT_FALSE(system_integration::system_event_named("Lock").has_value());
    EXPECT_FALSE(system_integration::system_event_named("shift").has_value());
}

}  // namespace
