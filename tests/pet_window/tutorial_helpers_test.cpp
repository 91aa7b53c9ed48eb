#include "pet_window/tutorial_helpers.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SamePetWindowRequest, HoldsOnlyWhileEveryPartStillMatches) {
    const pet_window::PetTutorialHandoff stored{"c-1", "pet-1", "uid-1", 7, 3, false, true};
    const pet_window::PetTutorialHandoffRequest request{"c-1", "pet-1", "pet-1", "uid-1", 7, 3, true, true};
    EXPECT_TRUE(pet_window::same_pet_window_request(stored, request));
    EXPECT_FALSE(pet_window::same_pet_window_request(std::nullopt, request));

    using Stored = pet_window::PetTutorialHandoff;
    using Request = pet_window::PetTutorialHandoffRequest;
    struct Case {
        const char* what;
        std::function<void(Stored&, Request&)> change;
    };
    const std::vector<Case> cases = {
        {"another correlation id", [](Stored&, Request& r) { r.correlation_id = "c-2"; }},
        {"not the active pet", [](Stored&, Request& r) { r.active_pet_id = "pet-2"; }},
        {"pet window hidden", [](Stored&, Request& r) { r.pet_window_visible = false; }},
        {"main window hidden", [](Stored&, Request& r) { r.main_window_visible = false; }},
        {"not acknowledged", [](Stored& s, Request&) { s.acknowledged = false; }},
        {"already consumed", [](Stored& s, Request&) { s.consumed = true; }},
        {"stored without a pet", [](Stored& s, Request&) { s.pet_id.reset(); }},
        {"signed out since", [](Stored&, Request& r) { r.account_uid.reset(); }},
        {"another account", [](Stored&, Request& r) { r.account_uid = "uid-2"; }},
        {"another main window presentation", [](Stored&, Request& r) { r.main_window_presentation_id = 8; }},
        {"another lesson", [](Stored&, Request& r) { r.skill_tutorial_generation = 4; }},
        {"request pet with a trailing blank", [](Stored&, Request& r) {
             r.pet_id = "pet-1 ";
             r.active_pet_id = "pet-1 ";
         }},
    };
    for (const auto& c : cases) {
        auto s = stored;
        auto r = request;
        c.change(s, r);
        EXPECT_FALSE(pet_window::same_pet_window_request(s, r)) << c.what;
    }
    auto anonymous = stored;
    anonymous.account_uid.reset();
    auto anonymous_request = request;
    anonymous_request.account_uid.reset();
    EXPECT_TRUE(pet_window::same_pet_window_request(anonymous, anonymous_request)) << "nobody signed in on both sides";
}

}  // namespace
