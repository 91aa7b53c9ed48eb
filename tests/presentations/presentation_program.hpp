/*
 * Boots the program for one test and turns command replies into plain values the test can compare.
 * The constructor writes the settings, starts the harness and reports the drawing stages, in that
 * order. After that the helpers either send a command under a window's label or read what the
 * simulated desktop has recorded. Nothing is cached between calls, so a test has to read again
 * after each step that may change something.
 */
#pragma once
// The whole program on the simulated desktop, with helpers to call the presentation
// commands as a page would and to read the overlay and pet windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "driver/harness.hpp"
#include "presentations/overlay_state.hpp"
#include "shell/app.hpp"
#include "support/temp_home.hpp"

namespace presentation_tests {

// Building one already runs commands, so a test starts from a visible pet and from deliveries that
// startup may have added.
struct Program {
    // One pet whose page has drawn a frame, so the pet stands on the desktop.
    explicit Program(driver::HarnessOptions options = {}) {
        // The settings go to disk before `start`, so the program can find p1 as its active pet
        // when it comes up.
        std::filesystem::create_directories(home.data_dir());
        std::ofstream(home.data_dir() / "settings.json")
            << R"({"activePetId":"p1","pets":[{"id":"p1"}],"localeInitialized":true})";
        harness = std::make_unique<driver::Harness>(std::move(options));
        harness->start();
        for (const char* stage : {"target", "decoded", "presented"}) {
            auto drawn = harness->invoke("pet", "set_pet_renderer_ready",
                                         {{"petId", "p1"}, {"assetStateId", "0000abcd"}, {"generation", 1},
                                          {"ready", false}, {"stage", stage}});
            EXPECT_EQ(drawn.value, "applied") << stage;
        }
        EXPECT_TRUE(pet_visible());
    }

    // The default window is the overlay's own label; commands meant for the pet or main window
    // must name it. A refusal fails the test but does not stop it, because a function that returns
    // a value cannot use ASSERT.
    base::Json call(const std::string& command, base::Json args = base::Json::object(),
                    const std::string& window = "screensaver") {
        auto reply = harness->invoke(window, command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // The mirror of `call`: here an ok reply is the failure. A refusal that is not a string comes
    // back as JSON text, so the comparison still shows what was answered.
    std::string error(const std::string& command, base::Json args = base::Json::object(),
                      const std::string& window = "screensaver") {
        auto reply = harness->invoke(window, command, std::move(args));
        EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    std::string outcome(const std::string& command, std::uint64_t generation) {
        auto value = call(command, {{"generation", generation}});
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    // A break opened, released, presented and acknowledged: the page saw its first frame.
    std::uint64_t seen_break() {
        const auto g = open_break();
        call("release_wellness_presentation", {{"generation", g}});
        EXPECT_EQ(outcome("present_wellness", g), "accepted");
        EXPECT_EQ(outcome("acknowledge_wellness_visible_frame", g), "accepted");
        return g;
    }
    std::uint64_t open_break() {
        return call("show_wellness", {{"eventId", "stretch"},
                                      {"petId", "pet_1"},
                                      {"title", "Stretch"},
                                      {"description", "Reach up."},
                                      {"videoPaths", {"/videos/a.mp4", "/videos/b.mp4"}}})
            .get<std::uint64_t>();
    }

    // The copy is made while the temporary guard still holds the lock, so the fields belong
    // together. Later changes do not reach the copy.
    presentations::FullscreenOverlayState record() {
        auto overlay = harness->app()->try_state<presentations::FullscreenOverlay>();
        return *overlay->state.lock_ignoring_poison();
    }
    // An unknown label fails the test and yields a default snapshot, so callers never read through
    // an empty optional.
    shell::headless::WindowSnapshot window(const std::string& label) {
        auto found = harness->desktop().window_snapshot(label);
        EXPECT_TRUE(found.has_value()) << label;
        return found.value_or(shell::headless::WindowSnapshot{});
    }
    bool pet_visible() { return window("pet").visible; }
    bool overlay_visible() { return window("screensaver").visible; }
    int deliveries(const std::string& event, const std::string& to = "pet") {
        int count = 0;
        // The comparison is a bool added as 0 or 1, and both the event and the receiving window
        // must match.
        for (const auto& d : harness->desktop().deliveries()) count += d.event == event && d.window == to;
        return count;
    }
    std::vector<std::string> payloads(const std::string& event, const std::string& to = "pet") {
        std::vector<std::string> out;
        for (const auto& d : harness->desktop().deliveries()) {
            if (d.event == event && d.window == to) out.push_back(d.payload_json);
        }
        return out;
    }
    // The queued closure owns copies of the app handle and the work. Settling before returning
    // makes the effects visible to the caller's next line.
    void on_main(std::function<void(shell::App&)> work) {
        auto app = *harness->app();
        app.run_on_main_thread([app, work]() mutable { work(app); });
        harness->settle();
    }
    void advance(runtime::Duration by) { harness->advance(by); }

    // Declared before `harness`, so it is built first and destroyed last; the harness never
    // outlives its home directory.
    testing_support::TempHome home;
    std::unique_ptr<driver::Harness> harness;
};

}  // namespace presentation_tests
