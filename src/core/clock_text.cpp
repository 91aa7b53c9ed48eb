/*
 * Writes a time of day as text, on a 12-hour clock for English and Korean and a 24-hour clock
 * otherwise.
 */
#include "core/clock_text.hpp"

namespace core {

std::string clock_text(std::string_view locale, int hour, int minute) {
    const std::string minutes = (minute < 10 ? ":0" : ":") + std::to_string(minute);
    const bool english = locale == "en" || locale.starts_with("en-");
    const bool korean = locale == "ko" || locale.starts_with("ko-");
    if (!english && !korean) return std::to_string(hour) + minutes;
    const bool afternoon = hour >= 12;
    // Midnight and noon leave remainder 0 and must read 12; hour 13 gives 1.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    if (english) return std::to_string(twelve) + minutes + (afternoon ? " PM" : " AM");
    return std::string(afternoon ? "\uC624\uD6C4 " : "\uC624\uC804 ") + std::to_string(twelve) + minutes;
}

}  // namespace core
