/*
 * Drives the pet move-in target through the program's own commands and checks who may set or read
 * it, which request wins, and what the pet window is told. Program starts the harness with pet-a
 * active; set() sends a hold or a release and lets queued work finish, so stored() and
 * presentations() then read a settled result. The request id held in the slot decides whether a
 * later request counts.
 */
#include "pet_window/move_in.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "support/temp_home.hpp"

namespace {

struct Program {
    Program() {
        harness.start();
        auto settings = app().try_state<core::AppState>()->settings.lock();
        (*settings)->active_pet_id = "pet-a";
    }
    shell::App app() { return *harness.app(); }
    driver::InvokeReply set(const std::string& window, base::Json pet_id, std::uint64_t request_id) {
        auto reply = harness.invoke(window, "set_pet_move_in_target", {{"petId", std::move(pet_id)}, {"requestId", request_id}});
        harness.settle();
        return reply;
    }
    base::Json stored() { return harness.invoke("pet", "get_pet_move_in_target", base::Json::object()).value; }
    std::vector<std::string> presentations() {
        std::vector<std::string> out;
        for (const auto& d : harness.desktop().deliveries()) {
            if (d.event == "pet-window://move-in-presentation") out.push_back(d.window + " " + d.payload_json);
        }
        return out;
    }
    // Declared before the harness so that it is created first and destroyed last: the program runs
    // inside this home's lifetime.
    testing_support::TempHome home;
    driver::Harness harness;
};

TEST(PetMoveInTarget, OnlyTheMainWindowSetsItAndTheMainAndPetWindowsReadIt) {
    Program program;
    EXPECT_EQ(program.set("pet", "pet-a", 1).value, "move-in presentation state can only be set by the main window");
    EXPECT_EQ(program.harness.invoke("ask", "get_pet_move_in_target", base::Json::object()).value,
              "move-in presentation state can only be read by the main or pet window");
    EXPECT_EQ(program.set("main", nullptr, 0).value, "move-in presentation requestId must be positive");
    EXPECT_EQ(program.stored(), nullptr);
    EXPECT_TRUE(program.presentations().empty());
}

TEST(PetMoveInTarget, ANewerHoldWinsAndAStaleReleaseIsIgnored) {
    Program program;
    EXPECT_EQ(program.set("main", nullptr, 3).value, false) << "a release on an empty slot";
    EXPECT_EQ(program.set("main", " pet-b ", 5).value, true);
    EXPECT_EQ(program.stored(), base::parse_json(R"({"petId":"pet-b","requestId":5})").value());
    EXPECT_EQ(program.set("main", "pet-c", 5).value, false) << "the same request id does not replace";
    EXPECT_EQ(program.set("main", nullptr, 4).value, false) << "a stale release";
    EXPECT_EQ(program.set("main", "pet-c", 6).value, true);
    // A hold needs a higher id than the one held, while a release also works with the same id: 5
    // does not replace 5, but blanks with 6 clear the hold made by 6. Only accepted changes reach
    // the pet window, hence the three deliveries below.
    EXPECT_EQ(program.set("main", "   ", 6).value, true) << "blanks release";
    EXPECT_EQ(program.stored(), nullptr);
    EXPECT_EQ(program.presentations(),
              (std::vector<std::string>{R"(pet {"petId":"pet-b","requestId":5})", R"(pet {"petId":"pet-c","requestId":6})",
                                        "pet null"}));
}

TEST(PetMoveInTarget, HoldingTheActivePetMakesTheRendererReportItAfresh) {
    Program program;
    auto pet = pet_window::pet_window_state(program.app());
    const pet_window::PetRendererReport report{"pet-a", "0123abcd", 2};
    {
        // The guard lives in its own block because clearing the reports needs the same lock;
        // holding it across set() would block the command.
        auto renderer = pet->renderer.lock();
        (*renderer)->target = report;
        (*renderer)->decoded = report;
        (*renderer)->presented = report;
    }
    EXPECT_EQ(program.set("main", "pet-b", 1).value, true);
    EXPECT_TRUE((*pet->renderer.lock())->presented) << "another pet leaves the reports alone";
    EXPECT_EQ(program.set("main", "pet-a", 2).value, true);
    auto renderer = pet->renderer.lock();
    EXPECT_FALSE((*renderer)->target);
    EXPECT_FALSE((*renderer)->decoded);
    EXPECT_FALSE((*renderer)->presented);
}

}  // namespace
