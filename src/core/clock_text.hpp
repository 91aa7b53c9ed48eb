#pragma once
// A time of day as the user's language writes it. The pages write it by the same rule
// (web/src/common/clockText.ts), so the tray's "back at …" and the main window's time
// read alike.
#include <string>
#include <string_view>

namespace core {

// English: "12:25 PM", "12:05 AM"; Korean: "오후 12:25"; every other language the
// 24-hour "13:07". `hour` is 0–23, `minute` 0–59.
std::string clock_text(std::string_view locale, int hour, int minute);

}  // namespace core
