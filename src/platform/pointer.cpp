/*
 * Works out whether the primary button is down on any pointer device, and implements a device
 * whose state is set by hand, with a mutex so one thread can set it while another reads.
 */
#include "platform/pointer.hpp"

namespace platform {

bool primary_button_pressed(PointerDevice& pointer) {
    const auto down = pointer.pressed();
    // With swapped buttons, holding only the physical left one answers false.
    return pointer.buttons_swapped() ? down.right : down.left;
}

// Replaces the whole state: a button left false in `pressed` counts as released.
void ScriptedPointer::set(PointerButtons pressed, bool swapped) {
    std::lock_guard guard(mutex_);
    pressed_ = pressed;
    swapped_ = swapped;
}

PointerButtons ScriptedPointer::pressed() {
    std::lock_guard guard(mutex_);
    return pressed_;
}

bool ScriptedPointer::buttons_swapped() {
    std::lock_guard guard(mutex_);
    return swapped_;
}

void ScriptedPointer::set_double_click_interval_ms(std::uint32_t interval) {
    std::lock_guard guard(mutex_);
    double_click_interval_ms_ = interval;
}

std::uint32_t ScriptedPointer::double_click_interval_ms() {
    std::lock_guard guard(mutex_);
    return double_click_interval_ms_;
}

}  // namespace platform
