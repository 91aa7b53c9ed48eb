/*
 * Builds reminder operations as JSON and sends them through a driver harness, then reads back
 * replies, window events and the state file. The builders turn small numbers into fixed ids, so a
 * test repeats an operation by calling one again with the same arguments. State that must exist
 * beforehand goes in through write_state, then start creates the harness that calls, clock changes
 * and window checks go through. The epoch member is shared by activate and commit. Checks inside
 * the helpers use EXPECT, so a failed one is recorded and the test runs on.
 */
#pragma once
// The whole program on the simulated desktop, set up for reminder scenarios: a
// temporary home, a wall clock at a chosen instant, the signed-in account and the
// page calls the main, pet and reminder windows make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "reminders/reminder_time.hpp"
#include "reminders/store.hpp"
#include "reminders/timer.hpp"
#include "shell/app.hpp"
#include "support/temp_home.hpp"

namespace reminder_testing {

inline runtime::WallTime wall_at(const std::string& text) {
    auto at = reminders::parse_trigger_at(text);
    EXPECT_TRUE(at) << text;
    // "2026-01-02T09:00:30.500Z" gives the seconds up to 09:00:30 plus 500000000 ns. The cast is
    // explicit because the wall clock's tick may be coarser than a nanosecond, and the rest is
    // then cut off.
    return runtime::WallTime(std::chrono::seconds(at->unix_seconds)) +
           std::chrono::duration_cast<runtime::WallTime::duration>(std::chrono::nanoseconds(at->nanos));
}

// Fixed ids: the checks want UUIDs.
inline std::string uuid(int n) {
    // The text is 36 characters and a terminator, so 40 is enough. uuid(10) ends in 000000000010
    // whether it names an operation or a reminder.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

inline const std::string kAccount = "acct-1";

inline base::Json actor() { return {{"kind", "user"}, {"actorRef", nullptr}}; }

inline base::Json create_operation(int operation, int reminder, const std::string& trigger_at,
                                   const std::string& content = "Stretch") {
    return {{"kind", "create"},  {"operationId", uuid(operation)}, {"reminderId", uuid(reminder)},
            {"actor", actor()},  {"content", content},              {"triggerAt", trigger_at},
            {"source", {{"kind", "quick_create"}, {"sourceRef", nullptr}, {"originPetId", nullptr}}}};
}

// The generation is the one the caller believes current; nothing here looks it up.
inline base::Json member_operation(const std::string& kind, int operation, int reminder, std::uint64_t generation,
                                   std::optional<std::string> trigger_at = std::nullopt) {
    base::Json op = {{"kind", kind},
                     {"operationId", uuid(operation)},
                     {"reminderId", uuid(reminder)},
                     {"actor", actor()},
                     {"baseScheduleGeneration", generation}};
    // Without a time the key is absent, not null, as for "acknowledge"; "snooze" passes one.
    if (trigger_at) op["triggerAt"] = *trigger_at;
    return op;
}

struct ReminderProgram {
    // Declared before harness and so destroyed after it: the program is torn down while its home
    // still exists.
    testing_support::TempHome home;
    std::unique_ptr<driver::Harness> harness;
    // Tests raise this by hand before activating again; nothing here advances it.
    std::uint64_t epoch = 1;

    std::filesystem::path state_path() const { return home.data_dir() / "reminders-state.json"; }

    void write_state(const std::string& text) {
        std::filesystem::create_directories(home.data_dir());
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so the file is complete on return.
        std::ofstream(state_path(), std::ios::binary) << text;
    }

    std::string file_text() {
        auto text = base::read_file(state_path());
        // A file that can't be read looks the same as an empty one; check that it exists where the
        // difference matters.
        return text ? *text : std::string();
    }

    base::Json file() { return base::Json::parse(file_text()); }

    void start(const std::string& wall = "2026-01-02T09:00:00Z") {
        driver::HarnessOptions options;
        options.wall_start = wall_at(wall);
        // The home is kept when start is called again, so the state file carries over to the new
        // harness.
        harness = std::make_unique<driver::Harness>(std::move(options));
        harness->start();
    }

    shell::App app() { return *harness->app(); }

    driver::InvokeReply call(const std::string& window, const std::string& command, base::Json args = base::Json::object()) {
        return harness->invoke(window, command, std::move(args));
    }

    // Calls that must succeed answer their value.
    base::Json ok(const std::string& window, const std::string& command, base::Json args = base::Json::object()) {
        auto reply = call(window, command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }

    // Calls that must fail answer their error text.
    std::string error(const std::string& window, const std::string& command, base::Json args = base::Json::object()) {
        auto reply = call(window, command, std::move(args));
        EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
        // A string is returned bare, since dump would put quotes around it.
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }

    base::Json activate(const std::string& account = kAccount) {
        return ok("main", "activate_reminder_account", {{"accountId", account}, {"accountEpoch", epoch}});
    }

    // Names kAccount even when activate was given another account.
    base::Json commit(const base::Json& operation, const std::string& window = "main") {
        return ok(window, "commit_reminder_operation",
                  {{"accountId", kAccount}, {"accountEpoch", epoch}, {"operation", operation}});
    }

    // Delivery needs the account signed in on this machine and Ask available.
    void open_delivery(const std::string& uid = kAccount) {
        auto state = app().try_state<core::AppState>();
        *state->account_pet_cache.lock_ignoring_poison() = core::AccountPetCache{uid, {}};
        state->ask_available.store(true);
        // Comes after both values are set, so the restarted schedule finds them in place.
        reminders::restart_reminder_schedule(app());
        harness->settle();
    }

    void advance_ms(long ms) { harness->advance(runtime::Duration(ms)); }

    void set_wall(const std::string& text) {
        // The transcript run sets 09:00:30.500, just past a reminder due at 09:00:30, then
        // advances 1100 ms before noting it as shown.
        harness->clock().set_wall_time(wall_at(text));
    }

    std::vector<std::string> events(const std::string& name, const std::string& window = "main") {
        std::vector<std::string> payloads;
        for (const auto& delivery : harness->desktop().deliveries()) {
            if (delivery.event == name && delivery.window == window) payloads.push_back(delivery.payload_json);
        }
        return payloads;
    }

    // The shown group as the state file has it: reminder ids in order.
    std::vector<std::string> visible_ids() {
        std::vector<std::string> ids;
        // Held in a local because the loop walks references into it; the account's shown group
        // must already be in the file.
        const auto state = file();
        for (const auto& member : state["accounts"][kAccount]["delivery"]["visible"]) {
            ids.push_back(member["reminderId"].get<std::string>());
        }
        return ids;
    }

    bool reminder_window_visible() {
        auto snapshot = harness->desktop().window_snapshot("reminder");
        // False covers both a hidden window and one without a snapshot.
        return snapshot && snapshot->visible;
    }
};

}  // namespace reminder_testing
