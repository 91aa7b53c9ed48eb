#pragma once
// Turns the skill menu's trace lines on for one test and off again after it.
#include "pet_window/skill_menu_layout.hpp"

namespace testing_support {

struct SkillMenuTracing {
    SkillMenuTracing() { pet_window::set_skill_menu_tracing(true); }
    ~SkillMenuTracing() { pet_window::set_skill_menu_tracing(false); }
    SkillMenuTracing(const SkillMenuTracing&) = delete;
    SkillMenuTracing& operator=(const SkillMenuTracing&) = delete;
};

}  // namespace testing_support
