/*
 * Tests the login entry's sync at start-up and the command that switches it, in a whole program on
 * the simulated desktop. A case builds a Program, arranges settings, entry and failures, then
 * calls the code through on_main(). Outcomes are read from the settings in memory, settings.json,
 * the stored entry, log lines and change events. Arranging has to follow start(), since start-up
 * may touch the same state. After a failed file write, start-up keeps its new values in memory
 * while the command leaves the old ones.
 */
#include "system/launch_at_login.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "support/env_override.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using Op = platform::MemoryLoginEntryStore::Operation;
using Entry = platform::MemoryLoginEntryStore::Entry;

const std::string kProgram = "/opt/Pembly Nook/pembly-nook";

// The conditions of a login entry that the tables tell apart. entry_of() builds an entry from one
// and shape_of() reads it back. With `none` there is no entry at all, while `switched_off` is an
// entry that exists but is not approved.
enum class Shape { none, with_arg, without_arg, switched_off };

std::optional<Entry> entry_of(Shape shape) {
    switch (shape) {
        case Shape::none: return std::nullopt;
        case Shape::with_arg: return Entry{{kProgram, "--autostart"}, true};
        case Shape::without_arg: return Entry{{kProgram}, true};
        case Shape::switched_off: return Entry{{kProgram, "--autostart"}, false};
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // return.
    return std::nullopt;
}

Shape shape_of(const std::optional<Entry>& entry) {
    if (!entry) return Shape::none;
    // Approval is looked at before the command, so an unapproved entry counts as switched off with
    // or without the argument. An approved one needs exactly two words to be with_arg; a third
    // word would make it without_arg. The program path is not compared.
    if (!entry->approved) return Shape::switched_off;
    return entry->command.size() == 2 && entry->command[1] == "--autostart" ? Shape::with_arg : Shape::without_arg;
}

// The program on the simulated desktop with its login entry kept in memory.
struct Program {
    Program() : store(std::make_shared<platform::MemoryLoginEntryStore>(kProgram)) {
        driver::HarnessOptions options;
        // Installed as the app is built, so it has to be set before start(). The capture copies
        // the shared pointer, so the callback keeps the store alive by itself.
        options.on_app_built = [store = store](const shell::App& app) { system_integration::set_login_entry_store(app, store); };
        harness = std::make_unique<driver::Harness>(std::move(options));
        harness->start();
        // Whatever start-up did to the entry, each test starts from its own.
        store->reset();
    }
    // Stops the program while its store and temporary home still exist.
    ~Program() { harness.reset(); }

    // Runs `work` on the program's main thread and waits for it.
    template <class F>
    auto on_main(F work) {
        // Needs a started harness, since the app is dereferenced unchecked.
        auto app = *harness->app();
        using R = decltype(work(app));
        // `work` has to return a value, because the result is stored in a variable below.
        // Capturing by reference is fine as this frame waits in get() until the work has run. An
        // exception thrown by `work` is not passed through the promise.
        std::promise<R> done;
        auto result = done.get_future();
        app.run_on_main_thread([&] { done.set_value(work(app)); });
        auto value = result.get();
        // Comes before the return, so callers look at events and files only after the harness has
        // settled.
        harness->settle();
        return value;
    }

    core::AppState& state() { return *harness->app()->try_state<core::AppState>(); }
    // The first dereference unwraps the result of lock(), the second the guard. The settings are
    // copied while the guard is still held, so this must not be used once the lock is poisoned.
    core::Settings settings() { return **state().settings.lock(); }
    // Changes the settings in memory only; settings.json is left as it was.
    void set_stored(bool launch, std::uint32_t version) {
        auto settings = state().settings.lock();
        (*settings)->launch_at_startup = launch;
        (*settings)->launch_at_startup_migration_version = version;
    }
    std::filesystem::path settings_path() const { return home.data_dir() / "settings.json"; }
    void forget_settings_file() const { std::filesystem::remove(settings_path()); }
    // A missing file and one that does not parse both give null, so a comparison with an expected
    // value fails instead of throwing here.
    base::Json stored() const {
        auto text = base::read_file(settings_path());
        if (!text) return nullptr;
        return base::parse_json(*text).value_or(base::Json(nullptr));
    }
    // Counts from the start of the program, so tests take the number before the call and compare
    // it with the number after.
    int changed_events() const {
        int count = 0;
        for (const auto& d : harness->desktop().deliveries()) count += d.event == "settings://changed";
        return count;
    }

    // Declared before the store and the harness so that the environment already points at the
    // temporary folder when they are built, and is put back only after they are gone.
    testing_support::TempHome home;
    testing_support::EnvOverride config{{"XDG_CONFIG_HOME", std::nullopt}};
    std::shared_ptr<platform::MemoryLoginEntryStore> store;
    std::unique_ptr<driver::Harness> harness;
};

// Keeps only start-up failures, so other diagnostic lines cannot disturb an exact comparison.
std::vector<std::string> startup_failures(const testing_support::LogCapture& logs) {
    std::vector<std::string> lines;
    for (const auto& line : logs.lines()) {
        if (line.starts_with("[startup] failed")) lines.push_back(line);
    }
    return lines;
}

TEST(LaunchAtLoginStartUp, BranchesAsATable) {
    // Fields up to `failures` are the starting state, those from `launch` on the expected outcome.
    // `written` says whether the sync creates settings.json.
    struct Case {
        const char* name;
        bool first_run;
        bool pending;
        bool stored_launch;
        std::uint32_t stored_version;
        Shape entry;
        std::vector<std::pair<Op, std::string>> failures;
        bool launch;
        std::uint32_t version;
        bool written;
        Shape entry_after;
        std::vector<std::string> logs;
    };
    // Version 1 marks the migration as done and 0 makes the next start try again. When enabling
    // fails with no entry present, the result is off at version 0. When the repair of an existing
    // entry fails, the setting becomes on, as the system reports, but the version still stays 0.
    // Rows already at version 1 write the file only if the launch value changes: repairing the
    // argument with a stored `true` alters the entry and writes nothing.
    const Case cases[] = {
        {"first run switches it on", true, false, false, 0, Shape::none, {},
         true, 1, true, Shape::with_arg, {}},
        {"a pending migration switches it on whatever was stored", false, true, false, 0, Shape::none, {},
         true, 1, true, Shape::with_arg, {}},
        {"a pending migration repairs an entry without the argument", false, true, true, 0, Shape::without_arg, {},
         true, 1, true, Shape::with_arg, {}},
        {"a pending migration finds the entry in order", false, true, false, 0, Shape::with_arg, {},
         true, 1, true, Shape::with_arg, {}},
        {"enabling fails at the first run: off, and tried again next time", true, false, false, 0, Shape::none,
         {{Op::enable, "denied"}},
         false, 0, true, Shape::none, {"[startup] failed to enable default autostart: denied"}},
        {"reading fails at the first run", true, false, false, 0, Shape::none, {{Op::read, "unreadable"}},
         false, 0, true, Shape::none, {"[startup] failed to enable default autostart: unreadable"}},
        {"an entry that cannot be inspected stays on but the migration is not done", false, true, false, 0,
         Shape::without_arg, {{Op::inspect, "gone"}},
         true, 0, true, Shape::without_arg, {"[startup] failed to inspect enabled autostart entry: gone"}},
        {"a failed repair records what the system says and retries next time", false, true, false, 0,
         Shape::without_arg, {{Op::enable, "denied"}},
         true, 0, true, Shape::without_arg, {"[startup] failed to migrate enabled autostart entry: denied"}},
        {"switched off by the user: stored off, not switched back on", false, false, true, 1, Shape::switched_off, {},
         false, 1, true, Shape::switched_off, {}},
        {"switched on outside the program: stored on", false, false, false, 1, Shape::with_arg, {},
         true, 1, true, Shape::with_arg, {}},
        {"the same state: nothing written", false, false, true, 1, Shape::with_arg, {},
         true, 1, false, Shape::with_arg, {}},
        {"removed outside the program: stored off", false, false, true, 1, Shape::none, {},
         false, 1, true, Shape::none, {}},
        {"an entry without the argument is repaired at every start", false, false, true, 1, Shape::without_arg, {},
         true, 1, false, Shape::with_arg, {}},
        {"reading fails: the settings keep their value", false, false, true, 1, Shape::with_arg,
         {{Op::read, "io"}},
         true, 1, false, Shape::with_arg, {"[startup] failed to read system autostart setting: io"}},
        {"a failed repair later: the system's state still wins", false, false, false, 1, Shape::without_arg,
         {{Op::enable, "denied"}},
         true, 1, true, Shape::without_arg, {"[startup] failed to migrate enabled autostart entry: denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        program.set_stored(c.stored_launch, c.stored_version);
        program.store->set_entry(entry_of(c.entry));
        for (const auto& [operation, error] : c.failures) program.store->set_failure(operation, error);
        // Start-up may already have written the file. With it removed, its existence afterwards
        // means that the sync wrote it.
        program.forget_settings_file();
        const int events = program.changed_events();

        // Created after the program has started, so start-up's own lines are not included, and
        // destroyed before the program is stopped.
        testing_support::LogCapture logs;
        core::SettingsLoad load;
        load.first_run = c.first_run;
        load.launch_at_startup_migration_pending = c.pending;
        // The answer is expected to be true in the failing rows too; failures show in the log and
        // the settings, not in this value.
        EXPECT_TRUE(program.on_main([&](shell::App& app) { return system_integration::sync_autostart_at_startup(app, load); }));

        EXPECT_EQ(program.settings().launch_at_startup, c.launch);
        EXPECT_EQ(program.settings().launch_at_startup_migration_version, c.version);
        EXPECT_EQ(std::filesystem::exists(program.settings_path()), c.written);
        if (c.written) {
            // Read from disk rather than memory, to catch a value that was changed but not saved.
            EXPECT_EQ(program.stored()["launchAtStartup"], c.launch);
            EXPECT_EQ(program.stored()["launchAtStartupMigrationVersion"], c.version);
        }
        EXPECT_EQ(shape_of(program.store->entry()), c.entry_after);
        // An exact list, so rows without expected lines also require that no failure was logged.
        EXPECT_EQ(startup_failures(logs), c.logs);
        EXPECT_EQ(program.changed_events(), events) << "start-up announces nothing";
    }
}

TEST(LaunchAtLoginStartUp, PoisonedLocksAreLoggedAndLeaveTheSettings) {
    struct Case {
        bool first_run;
        bool poison_writer;
        const char* line;
    };
    const std::string poisoned = "poisoned lock: another task failed inside";
    // Each text ends in ": " and is completed with `poisoned` below. The four rows pair the two
    // start-up paths with the two locks, so the message has to tell both the path and the lock.
    const Case cases[] = {
        {true, true, "[startup] failed to lock settings writer for initial autostart: "},
        {true, false, "[startup] failed to lock settings for initial autostart: "},
        {false, true, "[startup] failed to lock settings writer for autostart sync: "},
        {false, false, "[startup] failed to lock settings for autostart sync: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Program program;
        program.set_stored(false, c.first_run ? 0 : 1);
        // The entry is on while the stored value is off, so a sync that got past the lock would
        // have something to change. Finding the value still off at the end therefore proves that
        // it stopped.
        program.store->set_entry(entry_of(Shape::with_arg));
        program.forget_settings_file();
        // Poisoned after set_stored(), which needs the settings lock itself.
        if (c.poison_writer) program.state().settings_writer.poison(); else program.state().settings.poison();

        testing_support::LogCapture logs;
        core::SettingsLoad load;
        load.first_run = c.first_run;
        program.on_main([&](shell::App& app) { return system_integration::sync_autostart_at_startup(app, load); });
        EXPECT_EQ(startup_failures(logs), std::vector<std::string>{c.line + poisoned});
        EXPECT_FALSE(std::filesystem::exists(program.settings_path()));
        // A plain lock() gives an error on a poisoned lock, so the value is read past the poison.
        EXPECT_FALSE(program.state().settings.lock_ignoring_poison()->launch_at_startup);
    }
}

TEST(LaunchAtLoginStartUp, AFailedWriteKeepsTheNewValuesInMemory) {
    // Covers the first run, which starts at version 0, and a later start, already at 1. Both must
    // end with launch on at version 1 in memory.
    for (bool first_run : {true, false}) {
        Program program;
        program.set_stored(false, first_run ? 0 : 1);
        program.store->set_entry(entry_of(Shape::with_arg));
        // A file where the data folder should be: settings.json cannot be written.
        std::filesystem::remove_all(program.home.data_dir());
        // Creates an ordinary file at the folder's path, which works only because the folder was
        // removed just before.
        std::ofstream(program.home.data_dir()) << "in the way";

        testing_support::LogCapture logs;
        core::SettingsLoad load;
        load.first_run = first_run;
        program.on_main([&](shell::App& app) { return system_integration::sync_autostart_at_startup(app, load); });
        const auto lines = startup_failures(logs);
        // ASSERT, since lines[0] is read next and would be out of range in an empty list.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(first_run ? "[startup] failed to persist initial autostart setting: "
                                                   : "[startup] failed to persist autostart setting: "))
            << lines[0];
        EXPECT_TRUE(program.settings().launch_at_startup);
        EXPECT_EQ(program.settings().launch_at_startup_migration_version, 1u);
    }
}

TEST(LaunchAtLoginCommand, SetsTheEntryAndStoresWhatTheSystemReports) {
    struct Case {
        const char* name;
        Shape entry;
        bool refuse_approval;
        bool enabled;
        bool reported;
        Shape entry_after;
        int enables;
        int disables;
    };
    // In the last row the system refuses approval: enabling is called once, the entry ends
    // switched off, and the reply and the file say off although on was asked for. The call counts
    // matter in the "on while on" row, where the entry would look the same had it been rewritten;
    // only zero calls show that it was left alone.
    const Case cases[] = {
        {"on", Shape::none, false, true, true, Shape::with_arg, 1, 0},
        {"off", Shape::with_arg, false, false, false, Shape::none, 0, 1},
        {"on while on: the entry is left alone", Shape::with_arg, false, true, true, Shape::with_arg, 0, 0},
        {"off while switched off by the user", Shape::switched_off, false, false, false, Shape::switched_off, 0, 0},
        {"on but the system does not take it", Shape::none, true, true, false, Shape::switched_off, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        // Starts from the opposite of what is asked and from version 0, so both stored values
        // normally have to change.
        program.set_stored(!c.enabled, 0);
        program.store->set_entry(entry_of(c.entry));
        program.store->set_refuse_approval(c.refuse_approval);
        const int events = program.changed_events();

        auto reply = program.on_main([&](shell::App& app) { return system_integration::set_launch_at_startup(app, c.enabled); });
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ((*reply)["settings"]["launchAtStartup"], c.reported);
        // The migration version is kept out of the reply but is in the file, as the next checks
        // show.
        EXPECT_FALSE((*reply)["settings"].contains("launchAtStartupMigrationVersion"));
        EXPECT_EQ(program.stored()["launchAtStartup"], c.reported);
        EXPECT_EQ(program.stored()["launchAtStartupMigrationVersion"], 1) << "no later start switches it back";
        EXPECT_EQ(shape_of(program.store->entry()), c.entry_after);
        EXPECT_EQ(program.store->calls(Op::enable), c.enables);
        EXPECT_EQ(program.store->calls(Op::disable), c.disables);
        // Asks only for an increase, without fixing how many deliveries one change makes.
        EXPECT_GT(program.changed_events(), events);
    }
}

TEST(LaunchAtLoginCommand, FailuresAnswerTheirTextAndLeaveTheSettings) {
    struct Case {
        Op failing;
        bool enabled;
        Shape entry;
    };
    // Each failure needs an entry that leads to its operation: disabling is reached only with an
    // entry that is on, enabling only without one.
    const Case cases[] = {
        {Op::read, true, Shape::none},
        {Op::enable, true, Shape::none},
        {Op::disable, false, Shape::with_arg},
    };
    for (const auto& c : cases) {
        Program program;
        program.set_stored(!c.enabled, 0);
        program.store->set_entry(entry_of(c.entry));
        program.store->set_failure(c.failing, "the desktop said no");
        program.forget_settings_file();
        const int events = program.changed_events();

        auto reply = program.on_main([&](shell::App& app) { return system_integration::set_launch_at_startup(app, c.enabled); });
        ASSERT_FALSE(reply.has_value());
        // The text comes back as the store gave it, without the prefix that start-up puts before
        // it in the log.
        EXPECT_EQ(reply.error(), "the desktop said no");
        // Nothing may move after a failure: settings, version, file, events and entry are each
        // compared with their state before the call.
        EXPECT_EQ(program.settings().launch_at_startup, !c.enabled);
        EXPECT_EQ(program.settings().launch_at_startup_migration_version, 0u);
        EXPECT_FALSE(std::filesystem::exists(program.settings_path()));
        EXPECT_EQ(program.changed_events(), events);
        EXPECT_EQ(shape_of(program.store->entry()), c.entry);
    }
}

TEST(LaunchAtLoginCommand, AFailedSettingsWriteKeepsTheEntryChangeOnly) {
    Program program;
    program.set_stored(false, 0);
    std::filesystem::remove_all(program.home.data_dir());
    std::ofstream(program.home.data_dir()) << "in the way";
    // The entry is switched on before the settings are saved, so the failed save leaves the entry
    // on and the settings off at version 0.
    auto reply = program.on_main([&](shell::App& app) { return system_integration::set_launch_at_startup(app, true); });
    ASSERT_FALSE(reply.has_value());
    EXPECT_FALSE(program.settings().launch_at_startup);
    EXPECT_EQ(program.settings().launch_at_startup_migration_version, 0u);
    EXPECT_EQ(shape_of(program.store->entry()), Shape::with_arg) << "the next start copies it into the settings";

    // The second half tries the other way to fail: with the settings lock poisoned, the command
    // answers the lock's own text instead of logging it.
    program.state().settings.poison();
    reply = program.on_main([&](shell::App& app) { return system_integration::set_launch_at_startup(app, false); });
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
}

}  // namespace
