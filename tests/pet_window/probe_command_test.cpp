/*
 * Drives the probe_pet_surface_geometry command through a running app on the test harness. A test
 * first calls presented(), so that the renderer state names the generation the probe will carry,
 * then sends a probe on behalf of a window. Outcomes are read in three places: the reply, the
 * geometry-diagnostic events delivered to the main window, and display_change_sequence, which
 * grows when a recovery is requested. A malformed probe or one from the wrong window is an error,
 * an outdated one answers false, and a current one answers true even if it finds the window wrong.
 */
#include "pet_window/probe_command.hpp"
#include "pet_window/private/state.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "pet_window/shared_state.hpp"
#include "pets/account_pets.hpp"
#include "support/temp_home.hpp"
#include "system/system_events.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAsset = "0123abcd";

// Holds one started app with a single known active pet. The accessors dereference without
// checking, so they work only once the constructor has started the harness.
struct Program {
    Program() {
        // Starting comes first: app() dereferences harness.app(), and the settings are reached
        // through the AppState found there.
        harness.start();
        auto settings = app().try_state<core::AppState>()->settings.lock();
        auto profile = pets::default_pet_profile();
        // The pushed profile and active_pet_id must carry the same id, because active_pet() feeds
        // it to the renderer report and to the probes, and a diagnostic is later checked for it.
        profile.id = "pet-1";
        (*settings)->pets.push_back(profile);
        (*settings)->active_pet_id = "pet-1";
    }
    shell::App app() { return *harness.app(); }
    pet_window::PetWindowState& pet() { return *pet_window::pet_window_state(app()); }
    std::string active_pet() { return *pets::current_active_pet_id(*app().try_state<core::AppState>()); }
    std::uint64_t now_ms() { return runtime::unix_time_ms(harness.clock().wall_now()); }
    // The renderer has drawn `generation` of the active pet.
    void presented(std::uint64_t generation) {
        // One report serves as both target and presented, so the renderer state holds no
        // difference between what is wanted and what is drawn.
        const pet_window::PetRendererReport report{active_pet(), kAsset, generation};
        {
            // The inner scope releases the renderer lock before the command runs, leaving that
            // state free for the command to lock.
            auto renderer = pet().renderer.lock();
            (*renderer)->target = report;
            (*renderer)->presented = report;
        }
        // With a frame on screen the pet shows.
        harness.invoke("main", "reassert_pet_window", base::Json::object());
        harness.settle();
    }
    base::Json probe(std::uint64_t generation, std::uint64_t observed_at) {
        // The viewport follows the real window size, so at dpr 1 it agrees with the page view. The
        // pet's rect is the 292 pixel square in the bottom right corner: a 408 x 632 window gives
        // 116, 340, 408, 632.
        auto window = harness.desktop().window_snapshot("pet");
        const double width = window ? window->size.width : 408;
        const double height = window ? window->size.height : 632;
        return {{"pet_id", active_pet()},
                {"asset_state_id", kAsset},
                {"generation", generation},
                {"observed_at_ms", observed_at},
                {"viewport", {width, height}},
                {"dpr", 1},
                {"surfaces", {{{"kind", "pet"}, {"rect", {width - 292, height - 292, width, height}}, {"ancestor_coverage", 1}}}}};
    }
    driver::InvokeReply call(const std::string& window, base::Json probe_value) {
        // Settling after the invoke lets queued events arrive, so diagnostics() and sequence() can
        // be read as soon as call() returns.
        auto reply = harness.invoke(window, "probe_pet_surface_geometry", {{"probe", std::move(probe_value)}});
        harness.settle();
        return reply;
    }
    std::size_t diagnostics() {
        std::size_t count = 0;
        // Counts over the whole life of the harness, not since the last call, so tests compare
        // running totals.
        for (const auto& d : harness.desktop().deliveries()) {
            count += d.window == "main" && d.event == "pet-display://geometry-diagnostic";
        }
        return count;
    }
    std::uint64_t sequence() {
        auto a = app();
        return pet_window::pet_window_state(a)->display_change_sequence.load();
    }

    // Declared before the harness, so it is built first and destroyed last: the harness never
    // outlives its home directory.
    testing_support::TempHome home;
    driver::Harness harness;
};

TEST(PetSurfaceProbe, RefusesOtherWindowsAndProbesOutOfBounds) {
    Program program;
    program.presented(3);
    EXPECT_EQ(program.call("main", program.probe(3, program.now_ms())).value, "invalid pet surface geometry probe");
    // The probe is sound apart from a dpr of 17, and it comes from the right window, so only the
    // bounds check can refuse it.
    auto unbounded = program.probe(3, program.now_ms());
    unbounded["dpr"] = 17;
    EXPECT_EQ(program.call("pet", unbounded).value, "invalid pet surface geometry probe");
    auto bad_asset = program.probe(3, program.now_ms());
    // Eight hex characters, but in capitals: the length is right and the case alone is refused,
    // with a message of its own.
    bad_asset["asset_state_id"] = "ABCDEF12";
    EXPECT_EQ(program.call("pet", bad_asset).value,
              "pet renderer assetStateId must be an 8-character lowercase hex token");
    auto extra = program.probe(3, program.now_ms());
    // An unknown key fails while the argument is being read, before any bounds are checked, hence
    // the different error text.
    extra["scale"] = 1;
    auto refused = program.call("pet", extra);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.value.get<std::string>().find("invalid args `probe`"), std::string::npos);
    EXPECT_EQ(program.diagnostics(), 0u);
}

TEST(PetSurfaceProbe, AnswersFalseWhileTheProbeNoLongerDescribesThePetOnScreen) {
    Program program;
    program.presented(3);
    // Taken once, so that the ages in the table are all measured from the same moment.
    const auto now = program.now_ms();
    struct Case {
        const char* what;
        base::Json probe;
    };
    auto trailing_blank = program.probe(3, now);
    trailing_blank["pet_id"] = program.active_pet() + " ";
    // Each probe differs from a good one in a single respect. An age of exactly 5000 ms is already
    // too old, and the pet id is compared without trimming.
    const std::vector<Case> cases = {
        {"5000 ms old", program.probe(3, now - 5000)},
        {"1 ms in the future", program.probe(3, now + 1)},
        {"another generation than the renderer's", program.probe(4, now)},
        {"a pet id with a trailing blank", trailing_blank},
    };
    // Being out of date is an ordinary answer and not an error: ok stays true and the value is
    // false.
    for (const auto& c : cases) {
        auto reply = program.call("pet", c.probe);
        EXPECT_TRUE(reply.ok) << c.what << ": " << reply.value;
        EXPECT_EQ(reply.value, false) << c.what;
    }
    {
        // The phase is set by hand, and the lock is dropped at the end of the scope so that the
        // command can look at the geometry itself.
        auto geometry = program.pet().geometry.lock();
        (*geometry)->phase = pet_window::PetGeometryPhase::Dragging;
    }
    EXPECT_EQ(program.call("pet", program.probe(3, now)).value, false) << "a drag holds the window";
    {
        auto geometry = program.pet().geometry.lock();
        (*geometry)->phase = pet_window::PetGeometryPhase::Idle;
    }
    // Five calls answered false by now, the four cases and the drag, and none of them left a
    // diagnostic.
    EXPECT_EQ(program.diagnostics(), 0u);
}

TEST(PetSurfaceProbe, ReportsItsEvidenceAndAsksForARecoveryOnlyWhenTheWindowIsWrong) {
    Program program;
    program.presented(3);
    // A baseline is needed because starting the app and showing the pet may already have moved the
    // sequence.
    const auto sequence = program.sequence();
    auto reply = program.call("pet", program.probe(3, program.now_ms()));
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, true);
    EXPECT_EQ(program.diagnostics(), 1u);
    EXPECT_EQ(program.sequence(), sequence) << "a healthy window needs no recovery";
    {
        auto geometry = program.pet().geometry.lock();
        EXPECT_EQ((*geometry)->phase, pet_window::PetGeometryPhase::Idle) << "the window is handed back";
    }
}

TEST(PetSurfaceProbe, APageViewOffTheClientAreaStartsARecoveryThatPutsItBack) {
    Program program;
    program.presented(3);
    // A page view one pixel too low is enough to count as off the client area.
    program.harness.desktop().displace_content_frame("pet", shell::PhysicalRect{{0, 1}, {408, 631}});
    program.harness.settle();
    const auto sequence = program.sequence();
    // True means that the probe was accepted and evaluated. It does not say that the window was
    // found in order.
    auto reply = program.call("pet", program.probe(3, program.now_ms()));
    EXPECT_EQ(reply.value, true);
    EXPECT_EQ(program.sequence(), sequence + 1) << "a surface_probe recovery was requested";
    // Takes the first diagnostic delivered, which belongs to the probe above, and yields a null
    // value if there is none.
    auto diagnostic = [&] {
        for (const auto& d : program.harness.desktop().deliveries()) {
            if (d.event == "pet-display://geometry-diagnostic") return *base::parse_json(d.payload_json);
        }
        return base::Json();
    }();
    EXPECT_EQ(diagnostic.at("reason"), "surface_probe");
    EXPECT_EQ(diagnostic.at("outcome"), "observed");
    EXPECT_EQ(diagnostic.at("before").at("child_bounds"), base::Json::array({0, 1, 408, 631}));
    EXPECT_EQ(diagnostic.at("pet_id"), "pet-1");

    // The recovery gets 750 ms of harness time before its result is read.
    program.harness.advance(std::chrono::milliseconds(750));
    program.harness.settle();
    auto pet = program.harness.desktop().window_snapshot("pet");
    ASSERT_TRUE(pet);
    EXPECT_FALSE(pet->displaced_content) << "the recovery laid the page view out again";
    // The probe is built afresh, since its timestamp has to follow the clock that was just
    // advanced.
    EXPECT_EQ(program.call("pet", program.probe(3, program.now_ms())).value, true);
    EXPECT_EQ(program.sequence(), sequence + 1) << "a healthy window asks for nothing more";
}

TEST(PetSurfaceProbe, AtMostTwentyDiagnosticsInARun) {
    Program program;
    program.presented(3);
    // More records than the limit allows, made directly and with a reason other than a probe, to
    // use up the allowance.
    for (int i = 0; i < 25; ++i) {
        pet_window::record_pet_surface_probe(program.app(), "display_change", "reconciled", std::nullopt, std::nullopt);
    }
    program.harness.settle();
    EXPECT_EQ(program.diagnostics(), pet_window::kGeometryDiagnosticLimit);
    EXPECT_EQ(program.call("pet", program.probe(3, program.now_ms())).value, true) << "the probe still answers";
    // The allowance is shared between reasons: the records made for display changes leave nothing
    // for this probe, which is still answered.
    EXPECT_EQ(program.diagnostics(), pet_window::kGeometryDiagnosticLimit);
}

}  // namespace
