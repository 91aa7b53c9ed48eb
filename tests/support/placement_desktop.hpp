/*
 * Builds an application on a headless desktop with two fixed monitors and runs its loop on a
 * second thread, so that placement code can be called from the test thread. Windows are added with
 * window() and their resulting state is read back with snapshot().
 */
#pragma once
// The simulated desktop the placement rules are tried on.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"

namespace testing_support {

// kRight starts at x = 1920, where kPrimary ends. The second rectangle is shorter by 40 pixels
// here and by 80 on kRight, which at scale 2 is again 40 logical pixels.
inline const shell::Monitor kPrimary{"P", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0};
inline const shell::Monitor kRight{"R", {{1920, 0}, {3840, 2160}}, {{1920, 0}, {3840, 2080}}, 2.0};

// Two monitors side by side, the right one at scale 2, and (unless told otherwise) a
// main window, with the application's loop running on a thread of its own.
class PlacementDesktop {
public:
    explicit PlacementDesktop(bool with_main = true) {
        auto clock = std::make_shared<runtime::ManualClock>();
        tasks_ = std::make_shared<runtime::Runtime>(clock, 1);
        desktop_ = std::make_shared<shell::headless::HeadlessBackend>();
        desktop_->set_monitors({kPrimary, kRight});
        shell::AppConfig config;
        if (with_main) {
            shell::WindowDescription main;
            main.label = "main";
            config.windows.push_back(main);
        }
        shell::AppBuilder builder;
        app_ = *builder.build(std::move(config), desktop_, tasks_);
        loop_ = std::thread([this] { (void)app_.run([](shell::App&, shell::RunEvent&) {}); });
        // Holds the constructor until the loop has gone idle, so a test does not start in the
        // middle of start-up.
        desktop_->wait_main_idle();
    }
    // The loop must be told to quit before the join, or the join would wait forever; a thread
    // still joinable at destruction would end the process.
    ~PlacementDesktop() {
        desktop_->quit(0);
        loop_.join();
    }
    PlacementDesktop(const PlacementDesktop&) = delete;
    PlacementDesktop& operator=(const PlacementDesktop&) = delete;

    std::shared_ptr<core::AppState> manage_state(double pet_scale) {
        core::Settings settings;
        settings.pet_scale = pet_scale;
        auto state = std::make_shared<core::AppState>(settings);
        app_.manage(state);
        return state;
    }
    shell::Window window(const std::string& label, shell::PhysicalPosition at, double width, double height,
                         bool visible = true) {
        shell::WindowDescription description;
        description.label = label;
        description.size = {width, height};
        description.position = at;
        description.visible = visible;
        return *app_.create_window(description);
    }
    // The label must name an existing window, since the result is dereferenced unchecked.
    shell::headless::WindowSnapshot snapshot(const std::string& label) { return *desktop_->window_snapshot(label); }
    shell::App& app() { return app_; }

private:
    std::shared_ptr<runtime::Runtime> tasks_;
    std::shared_ptr<shell::headless::HeadlessBackend> desktop_;
    shell::App app_;
    std::thread loop_;
};

// The answer of a query that must not fail, unwrapped for comparison.
template <class T>
T answered(base::Result<T> result) {
    // EXPECT_TRUE does not stop the test, so a failed query yields a default T instead of
    // dereferencing an error.
    EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error());
    return result ? *result : T{};
}

}  // namespace testing_support
