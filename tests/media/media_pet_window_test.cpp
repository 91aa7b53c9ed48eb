// How the media cache tasks meet the pet window, on the whole program in the headless
// driver: the window follows a recovered active pet on the main thread, with no lock
// held across threads, and a pet that is moving in is never replaced behind its back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>

#include "media/media_fixture.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/visibility.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using media_testing::Cache;
using namespace std::chrono_literals;

// Far beyond what a call needs; only a call that locked up runs into it.
constexpr auto kLockedUp = 20s;

struct Task {
    const char* name;
    const char* command;
    // The call's arguments; it may prepare what the task finds.
    Json (*arguments)(Cache&);
};

Json reconcile_arguments(Cache& cache) {
    fs::create_directories(cache.images());
    std::ofstream(cache.images() / "01.png", std::ios::binary) << "PNG";
    return Json{{"accountUid", "u1"}, {"petId", "cat-1"}, {"observedImagePaths", Json::array()},
                {"observedVideoPaths", Json::array()}};
}

Json download_arguments(Cache& cache) {
    cache.serve("PNG");
    Json arguments = cache.args("pose_image", "03", 1);
    arguments["accountUid"] = "u1";
    return arguments;
}

const Task kTasks[] = {
    {"reconcile", "reconcile_pet_asset_paths", reconcile_arguments},
    {"download", "cache_remote_pet_asset", download_arguments},
};

struct Program : Cache {
    // Signed in with one ready pet and no active pet: a task that lists the pet's
    // media recovers it as the active pet. The pet page has drawn a frame, so the
    // presentation shows the pet once it is active.
    Program() {
        sign_in("u1", true);
        auto pet = pet_window::pet_window_state(app());
        (*pet->renderer.lock())->target = pet_window::PetRendererReport{"cat-1", "0a1b2c3d", 1};
        (*pet->renderer.lock())->presented = pet_window::PetRendererReport{"cat-1", "0a1b2c3d", 1};
    }
    shell::App app() { return *harness->app(); }
    std::optional<shell::headless::WindowSnapshot> pet_window() { return harness->desktop().window_snapshot("pet"); }

    // The answer, or nothing when the call has not answered within kLockedUp. Then the
    // desktop is told to quit, which makes a window call that waits for the loop give
    // up, so a lock-up fails the test instead of hanging it.
    std::optional<driver::InvokeReply> call_within(const Task& task) {
        auto answer = std::make_shared<std::promise<driver::InvokeReply>>();
        auto answered = answer->get_future();
        harness->invoke_async("main", task.command, task.arguments(*this),
                              [answer](driver::InvokeReply reply) { answer->set_value(std::move(reply)); });
        if (answered.wait_for(kLockedUp) != std::future_status::ready) {
            harness->desktop().quit(1);
            return std::nullopt;
        }
        return answered.get();
    }

    std::optional<std::string> active_pet() {
        auto account = app().try_state<core::AppState>()->account_pet_cache.lock();
        return (**account)->cache.active_pet_id;
    }
    int settings_events() {
        int count = 0;
        for (const auto& e : events()) count += e["event"] == "settings://changed";
        return count;
    }
    driver::InvokeReply hold_move_in(std::uint64_t request_id, Json pet_id) {
        auto reply = harness->invoke("main", "set_pet_move_in_target", {{"petId", std::move(pet_id)}, {"requestId", request_id}});
        harness->settle();
        return reply;
    }
};

// The lock-up this guards against: a worker that took the desktop overlay writer lock
// waits for a window call on the main loop, while the main loop waits for that lock in
// reassert_pet_window. The simulated desktop makes window calls from other threads wait
// for its loop, as the real one does, and hands the main loop reassert_pet_window just
// before each such call waits, so the main thread always asks for the lock first.
TEST(MediaTasksAndThePetWindow, ARecoveredActivePetIsShownFromTheMainThreadWithoutLockingUp) {
    for (const auto& task : kTasks) {
        SCOPED_TRACE(task.name);
        Program program;
        ASSERT_TRUE(program.pet_window()->ignore_cursor_events) << "the pet window starts click-through";
        program.harness->desktop().set_window_calls_wait_for_loop(true, [weak = shell::WeakApp(program.app())](const std::string&) {
            if (auto app = weak.lock()) {
                app.run_on_main_thread([weak] {
                    if (auto main = weak.lock()) (void)pet_window::reassert_pet_window(main);
                });
            }
        });

        auto reply = program.call_within(task);
        if (!reply) {
            ADD_FAILURE() << task.command << " locked up with the main thread";
            continue;
        }
        ASSERT_TRUE(reply->ok) << reply->value.dump();
        program.harness->settle();
        EXPECT_EQ(program.active_pet(), "cat-1");
        // reassert_pet_window only shows the window; the sync's presentation pass also
        // made it take input, so it ran, on the main thread.
        const auto pet = program.pet_window();
        EXPECT_TRUE(pet->visible);
        EXPECT_FALSE(pet->ignore_cursor_events);
    }
}

TEST(MediaTasksAndThePetWindow, WorkOffTheMainThreadCannotChangeThePresentation) {
    Program program;
    const shell::App app = program.app();
    // From a worker: the presentation refuses, and a sync is queued on the main loop.
    std::promise<std::pair<std::string, std::string>> seen;
    app.runtime().spawn([app, &seen] {
        auto restored = pet_window::request_pet_visibility_restore(app, false, false);
        auto reasserted = pet_window::reassert_pet_window(app);
        seen.set_value({restored ? "ran" : restored.error(), reasserted ? "ran" : reasserted.error()});
    });
    const auto [restored, reasserted] = seen.get_future().get();
    EXPECT_EQ(restored, pet_window::kPresentationOffMainThread);
    EXPECT_EQ(reasserted, pet_window::kPresentationOffMainThread);
    EXPECT_FALSE(program.pet_window()->visible);

    std::promise<bool> synced;
    app.runtime().spawn([app, &synced] { synced.set_value(pet_window::sync_pet_window_visibility(app).has_value()); });
    EXPECT_TRUE(synced.get_future().get());
    program.harness->settle();
    EXPECT_TRUE(program.pet_window()->visible) << "the queued sync ran on the main thread";
}

TEST(MediaTasksAndThePetWindow, WhileAPetMovesInNoTaskPicksTheActivePet) {
    for (const auto& task : kTasks) {
        SCOPED_TRACE(task.name);
        Program program;
        ASSERT_EQ(program.hold_move_in(7, "cat-1").value, true);
        const int events_before = program.settings_events();

        auto reply = program.call_within(task);
        ASSERT_TRUE(reply.has_value() && reply->ok);
        program.harness->settle();
        EXPECT_TRUE(reply->value["userPetCache"]["activePetId"].is_null());
        EXPECT_EQ(program.active_pet(), std::nullopt);
        auto file = base::parse_json(program.read(program.home.data_dir() / "user_pets" / "u1.json"));
        ASSERT_TRUE(file);
        EXPECT_TRUE((*file)["activePetId"].is_null());
        if (std::string(task.name) == "reconcile") {
            EXPECT_EQ(program.settings_events(), events_before) << "only the lists changed";
        }

        // Once the move-in is released, the next task recovers the pet again.
        ASSERT_EQ(program.hold_move_in(7, nullptr).value, true);
        std::ofstream(program.images() / "04.png", std::ios::binary) << "PNG";
        reply = program.call_within(kTasks[0]);
        ASSERT_TRUE(reply.has_value() && reply->ok);
        program.harness->settle();
        EXPECT_EQ(program.active_pet(), "cat-1");
        EXPECT_GT(program.settings_events(), events_before);
    }
}

}  // namespace
