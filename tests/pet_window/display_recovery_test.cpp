/*
 * Runs the whole program on a simulated desktop and checks how the pet window recovers after the
 * monitors change. A test injects a display change, moves the simulated clock, and then looks at
 * the events delivered to the windows, at the diagnostics and at a marker that is nonzero while a
 * recovery is outstanding. Recovery waits 750 ms after the latest change, gives way to a drag, and
 * ends by announcing completion and clearing the marker.
 */
#include "pet_window/display_recovery.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/settings_changes.hpp"
#include "driver/harness.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/probe_command.hpp"
#include "pet_window/shared_state.hpp"
#include "pets/account_pets.hpp"
#include "support/temp_home.hpp"
#include "system/system_events.hpp"

namespace {

using namespace std::chrono_literals;

// The work area is 40 pixels shorter than the monitor, so a test can tell the two apart. At scale
// 1.0 physical and logical pixels are equal.
shell::Monitor monitor(const std::string& name, std::int32_t x) {
    const shell::PhysicalRect bounds{{x, 0}, {1920, 1080}};
    return shell::Monitor{name, bounds, shell::PhysicalRect{{x, 0}, {1920, 1040}}, 1.0};
}

// The whole program on the simulated desktop with two monitors side by side.
struct Desktop {
    Desktop() : harness(options()) { harness.start(); }
    // Static because it is called while the harness member is still being constructed.
    static driver::HarnessOptions options() {
        driver::HarnessOptions o;
        o.prepare = [](shell::headless::HeadlessBackend& desktop) {
            desktop.set_monitors({monitor("left", 0), monitor("right", 1920)});
        };
        return o;
    }
    shell::App app() { return *harness.app(); }
    pet_window::PetWindowState& pet() { return *pet_window::pet_window_state(app()); }
    void display_change() {
        auto a = app();
        // Settling handles the event but does not move the clock, so the recovery delay is still
        // ahead when this returns.
        system_integration::inject_system_event(a, *system_integration::system_event_named("display_change"));
        harness.settle();
    }
    void advance(std::chrono::milliseconds by) {
        harness.advance(by);
        harness.settle();
    }
    // Counts from the start of the program, since deliveries are not cleared here. A test that
    // needs only new events takes a count beforehand and compares.
    std::size_t delivered(const std::string& window, const std::string& event) {
        std::size_t count = 0;
        for (const auto& d : harness.desktop().deliveries()) count += d.window == window && d.event == event;
        return count;
    }
    std::vector<base::Json> diagnostics() {
        std::vector<base::Json> out;
        for (const auto& d : harness.desktop().deliveries()) {
            // The payload has to be valid JSON, as the parse result is used without a check.
            // Entries keep delivery order, so the last is the newest.
            if (d.window == "main" && d.event == "pet-display://geometry-diagnostic") out.push_back(*base::parse_json(d.payload_json));
        }
        return out;
    }
    std::uint64_t marker() {
        auto a = app();
        return pet_window::pet_window_state(a)->latest_requested_display_change.load();
    }

    // Comes before the harness so that the temporary home outlives the program using it.
    testing_support::TempHome home;
    driver::Harness harness;
};

TEST(PetDisplayRecovery, OnlyTheNewestOfSeveralDisplayChangesRecovers) {
    Desktop desktop;
    const auto before = desktop.delivered("main", "pet-display://recovery-completed");
    desktop.display_change();
    desktop.advance(40ms);
    desktop.display_change();
    desktop.advance(40ms);
    desktop.display_change();
    EXPECT_NE(desktop.marker(), 0u);
    // The changes came at 0, 40 and 80 ms. This step ends at 829 ms, after the waits of the first
    // two ran out at 750 and 790 ms, so it also shows that they did nothing. The last one is due
    // at 830 ms.
    desktop.advance(749ms);
    EXPECT_EQ(desktop.delivered("main", "pet-display://recovery-completed"), before)
        << "nothing before 750 ms after the last change";
    desktop.advance(1ms);
    EXPECT_EQ(desktop.delivered("main", "pet-display://recovery-completed"), before + 1);
    EXPECT_EQ(desktop.delivered("pet", "pet-display://recovery-completed"), 1u);
    desktop.advance(3s);
    EXPECT_EQ(desktop.delivered("main", "pet-display://recovery-completed"), before + 1) << "the older tasks stay silent";
    EXPECT_EQ(desktop.marker(), 0u);
    const auto diagnostics = desktop.diagnostics();
    // One report for three changes: overtaken tasks send no diagnostic either.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].at("reason"), "display_change");
    EXPECT_EQ(diagnostics[0].at("outcome"), "reconciled");
    EXPECT_TRUE(diagnostics[0].at("before").is_object());
    EXPECT_TRUE(diagnostics[0].at("after").is_object());
    // The key is present with a null value; a missing key would throw.
    EXPECT_EQ(diagnostics[0].at("account_uid"), nullptr);
}

TEST(PetDisplayRecovery, GivesWayToADragAndRecoversWhenItIsReleased) {
    Desktop desktop;
    {
        // The inner block releases the geometry lock before the program runs on, so that the
        // recovery can take it.
        auto geometry = desktop.pet().geometry.lock();
        (*geometry)->phase = pet_window::PetGeometryPhase::Dragging;
    }
    desktop.display_change();
    desktop.advance(2s);
    EXPECT_EQ(desktop.delivered("main", "pet-display://recovery-completed"), 0u);
    auto diagnostics = desktop.diagnostics();
    // Two seconds is far beyond the delay, yet the blocked recovery reports busy once, not
    // repeatedly.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].at("outcome"), "busy");
    EXPECT_EQ(diagnostics[0].at("before"), nullptr);
    EXPECT_NE(desktop.marker(), 0u) << "the recovery stays outstanding";

    {
        auto geometry = desktop.pet().geometry.lock();
        (*geometry)->phase = pet_window::PetGeometryPhase::Idle;
    }
    // The phase must be Idle before this call, or the new attempt would find the drag still going
    // on. The reason passed here turns up in the diagnostic.
    pet_window::request_surface_refresh(desktop.app(), "drag_released");
    desktop.advance(800ms);
    EXPECT_EQ(desktop.delivered("main", "pet-display://recovery-completed"), 1u);
    EXPECT_EQ(desktop.diagnostics().back().at("reason"), "drag_released");
    EXPECT_EQ(desktop.marker(), 0u);
}

TEST(PetDisplayRecovery, APetLeftOnARemovedMonitorIsPlacedOnTheOneThatRemains) {
    Desktop desktop;
    // The right monitor starts at 1920, so x 2600 lies 680 pixels inside it.
    desktop.harness.desktop().user_move("pet", {2600, 300});
    desktop.advance(1s);
    // Changing the monitor list and announcing it are separate steps, and the list must be in
    // place before the event leads to a recovery.
    desktop.harness.desktop().set_monitors({monitor("left", 0)});
    desktop.display_change();
    desktop.advance(800ms);
    auto pet = desktop.harness.desktop().window_snapshot("pet");
    ASSERT_TRUE(pet);
    EXPECT_GE(pet->position.x, 0);
    EXPECT_LE(pet->position.x + static_cast<std::int32_t>(pet->size.width), 1920);
    // The bottom limit is the work area's 1040, not the monitor's 1080, so the pet must also stay
    // clear of the reserved strip.
    EXPECT_LE(pet->position.y + static_cast<std::int32_t>(pet->size.height), 1040);
    // Moving the window is not enough: the saved position must leave the removed monitor too, or
    // the old point would remain in the settings.
    auto settings = core::clone_settings(*desktop.app().try_state<core::AppState>());
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->pet_position);
    EXPECT_LT(settings->pet_position->x, 1920) << "the new stage point is saved";
    EXPECT_EQ(desktop.delivered("main", "pet-display://recovery-completed"), 1u);
}

}  // namespace
