#pragma once
// The pointer's buttons as the desktop reports them, wherever the focus is. The
// pointer's position comes from the shell (it knows the monitors' scales).
#include <cstdint>
#include <mutex>

namespace platform {

struct PointerButtons {
    bool left = false;
    bool right = false;
    bool middle = false;
    bool operator==(const PointerButtons&) const = default;
};

class PointerDevice {
public:
    virtual ~PointerDevice() = default;
    // The physical buttons held down at this moment.
    virtual PointerButtons pressed() = 0;
    // True when the user swapped the buttons: the right one is then the primary button.
    virtual bool buttons_swapped() = 0;
    // The longest pause between two clicks of a double-click; 0 when unknown.
    virtual std::uint32_t double_click_interval_ms() = 0;
};

// Whether the primary button (the right one when swapped) is down at this moment.
bool primary_button_pressed(PointerDevice& pointer);

// A pointer whose buttons a test or the headless driver sets.
class ScriptedPointer final : public PointerDevice {
public:
    void set(PointerButtons pressed, bool swapped);
    void set_double_click_interval_ms(std::uint32_t interval);
    PointerButtons pressed() override;
    bool buttons_swapped() override;
    std::uint32_t double_click_interval_ms() override;

private:
    std::mutex mutex_;
    PointerButtons pressed_;
    bool swapped_ = false;
    // GTK's own default.
    std::uint32_t double_click_interval_ms_ = 400;
};

}  // namespace platform
