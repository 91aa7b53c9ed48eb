#pragma once
// Time texts of reminders (RFC 3339 with an explicit offset), the identifiers
// derived from names, and the UUID forms the field checks accept.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "runtime/clock.hpp"

namespace reminders {

// One moment, with the offset of the text it was read from. Moments compare by
// the instant they name, never by their offset.
struct ReminderInstant {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanos = 0;  // below 1'000'000'000
    std::int32_t offset_minutes = 0;

    friend bool operator==(const ReminderInstant& a, const ReminderInstant& b) {
        return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
    }
    friend std::strong_ordering operator<=>(const ReminderInstant& a, const ReminderInstant& b) {
        if (auto order = a.unix_seconds <=> b.unix_seconds; order != 0) return order;
        return a.nanos <=> b.nanos;
    }
};

inline constexpr const char* kInvalidTriggerAt = "invalid triggerAt";

// "2026-01-02T09:00:00Z", "2026-01-02 09:00:00.5+09:00", ...; fails with "invalid triggerAt".
base::Result<ReminderInstant> parse_trigger_at(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z|±HH:MM" in the instant's own offset; the fraction
// only when not zero, without trailing zeros. Fails outside the years 0 to 9999.
base::Result<std::string> format_reminder_time(const ReminderInstant& instant);

// A wall-clock reading as a UTC instant.
ReminderInstant instant_from_wall(runtime::WallTime wall);
// The minute of the instant counted from the Unix epoch in UTC, floored.
std::int64_t unix_minute(const ReminderInstant& instant);
// Milliseconds since the Unix epoch, truncated toward zero.
std::int64_t unix_millis(const ReminderInstant& instant);
// (later − earlier) in whole milliseconds, the part below a millisecond cut off toward zero;
// held at the 64-bit limits beyond them.
std::int64_t millis_between(const ReminderInstant& earlier, const ReminderInstant& later);

// The current UTC time as a time text.
base::Result<std::string> reminder_time_now(runtime::WallTime wall);

// 32 hexadecimal digits, 8-4-4-4-12, that form in braces, or "urn:uuid:" and that form.
bool is_uuid(std::string_view text);

// The first 16 bytes of the name's SHA-256, marked version 5 with the RFC 4122
// variant, as lower-case hyphenated text. The same name always gives the same id.
std::string reminder_name_uuid(std::string_view name);

}  // namespace reminders
