/*
 * Converts time texts to instants and back, does minute and millisecond arithmetic on them, and
 * checks and builds UUID texts. Parsing reads fields at fixed positions, turns the local date into
 * a day count and subtracts the offset, so an instant holds UTC seconds beside the offset it was
 * written with. Formatting adds that offset again and runs the inverse day conversion. Nanos count
 * upwards from a floored second, before 1970 too, and unix_millis relies on that.
 */
#include "reminders/reminder_time.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "base/sha256.hpp"
#include "base/text.hpp"

namespace reminders {
namespace {

// Differences of any two 64-bit second counts, in nanoseconds.
__extension__ using Wide = __int128;

// Accepts exactly count decimal digits, no sign or space. A range past the end answers false, so
// callers may probe beyond a short text; out is written only on success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last and moves January and February
    // into the year before. 1970-01-01 is thus year 1969: era 4, year of era 369, day of year 306,
    // day of era 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is lowered first: -1 falls in era -1, as
    // year 399 of it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil. Day 0 becomes 719468, era 4 and day of era 135080; that yields year
// of era 369, day of year 306 and mp 10, so January 1, and the year added for months up to 2 makes
// 1970.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds down where / cuts toward zero: -1 by 86400 gives -1, so the second before 1970 belongs to
// the previous day.
std::int64_t floor_div(std::int64_t value, std::int64_t by) {
    std::int64_t quotient = value / by;
    if ((value % by != 0) && ((value < 0) != (by < 0))) --quotient;
    return quotient;
}

bool all_hex(std::string_view text) {
    for (char c : text) {
        if (base::hex_digit_value(c) < 0) return false;
    }
    return true;
}

bool hyphenated(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : base::hex_digit_value(text[i]) < 0) return false;
    }
    return true;
}

}  // namespace

base::Result<ReminderInstant> parse_trigger_at(std::string_view text) {
    const auto invalid = [] { return base::fail(kInvalidTriggerAt); };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must stay ahead of the first fixed index: || stops there for a short text,
    // and positions up to 18 exist afterwards.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day)) {
        return invalid();
    }
    // Any single ASCII character separates the date from the time.
    if (static_cast<unsigned char>(text[10]) > 0x7f) return invalid();
    if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return invalid();
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return invalid();
    }
    std::size_t at = 19;
    std::uint32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The first digit is worth 100'000'000, so .5 gives 500'000'000. After nine digits the
        // scale is 0: further digits are consumed but add nothing, so the fraction is cut, not
        // rounded.
        std::uint32_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return invalid();
    }
    if (at >= text.size()) return invalid();
    int offset = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int offset_hours = 0, offset_minutes = 0;
        if (!digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
            return invalid();
        }
        // The sign covers hours and minutes together: -05:30 is -330.
        offset = (offset_hours * 60 + offset_minutes) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return invalid();
    }
    if (at != text.size()) return invalid();
    // A leap second (60) names the first moment of the next minute.
    const std::int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second;
    // Local time minus the offset is UTC: 09:00 at +09:00 becomes 00:00.
    return ReminderInstant{local - static_cast<std::int64_t>(offset) * 60, nanos, offset};
}

base::Result<std::string> format_reminder_time(const ReminderInstant& instant) {
    const std::int64_t local = instant.unix_seconds + static_cast<std::int64_t>(instant.offset_minutes) * 60;
    const std::int64_t days = floor_div(local, 86400);
    const std::int64_t second_of_day = local - days * 86400;
    const auto date = civil_from_days(days);
    // The year tested is the local one, after the offset, and four digits are all that
    // parse_trigger_at reads back.
    if (date.year < 0 || date.year > 9999) return base::fail("time cannot be written: year outside 0 to 9999");
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year),
                               date.month, date.day, static_cast<int>(second_of_day / 3600),
                               static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
    std::string text(buffer, static_cast<std::size_t>(length));
    if (instant.nanos != 0) {
        // Padding to nine digits keeps the leading zeros: 5'000'000 prints as 005000000 and is
        // trimmed to 005.
        std::snprintf(buffer, sizeof buffer, "%09u", instant.nanos);
        std::string fraction(buffer);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    if (instant.offset_minutes == 0) {
        text += "Z";
    } else {
        // Quotient and remainder of a negative offset would both be negative, so -330 is split as
        // 5 and 30 behind one minus sign.
        const int magnitude = instant.offset_minutes < 0 ? -instant.offset_minutes : instant.offset_minutes;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", instant.offset_minutes < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60);
        text += buffer;
    }
    return text;
}

ReminderInstant instant_from_wall(runtime::WallTime wall) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    // Flooring keeps the remainder within 0 to 999'999'999: half a second before the epoch is
    // second -1 with 500'000'000 nanos.
    const std::int64_t seconds = floor_div(since, 1'000'000'000);
    return ReminderInstant{seconds, static_cast<std::uint32_t>(since - seconds * 1'000'000'000), 0};
}

std::int64_t unix_minute(const ReminderInstant& instant) { return floor_div(instant.unix_seconds, 60); }

std::int64_t unix_millis(const ReminderInstant& instant) {
    // Truncated toward zero, as a count of nanoseconds divided by a million is.
    const std::int64_t nanos_total_ms = instant.unix_seconds * 1000;
    const auto sub = static_cast<std::int64_t>(instant.nanos / 1'000'000);
    // Below zero, dropping the part under a millisecond rounds down, and the added 1 turns that
    // into truncation. Second -1 with 999'500'000 nanos is -0.5 ms: -1000 + 999 + 1 gives 0.
    if (instant.unix_seconds < 0 && instant.nanos % 1'000'000 != 0) return nanos_total_ms + sub + 1;
    return nanos_total_ms + sub;
}

std::int64_t millis_between(const ReminderInstant& earlier, const ReminderInstant& later) {
    // In 64 bits the nanoseconds of instants some 292 years apart wrap around, and a
    // far reminder would read as due long ago.
    const Wide nanos = (Wide(later.unix_seconds) - Wide(earlier.unix_seconds)) * 1'000'000'000 +
                       (Wide(later.nanos) - Wide(earlier.nanos));
    const Wide millis = nanos / 1'000'000;
    constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();
    if (millis < Wide(kLowest)) return kLowest;
    if (millis > Wide(kHighest)) return kHighest;
    return static_cast<std::int64_t>(millis);
}

base::Result<std::string> reminder_time_now(runtime::WallTime wall) {
    return format_reminder_time(instant_from_wall(wall));
}

// The length picks the single form to test, which also keeps the substr calls in range. Version
// and variant digits are not looked at, and the urn prefix must be lower case.
bool is_uuid(std::string_view text) {
    if (text.size() == 32) return all_hex(text);
    if (text.size() == 36) return hyphenated(text);
    if (text.size() == 38) return text.front() == '{' && text.back() == '}' && hyphenated(text.substr(1, 36));
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == kUrn.size() + 36 && text.starts_with(kUrn)) return hyphenated(text.substr(kUrn.size()));
    return false;
}

std::string reminder_name_uuid(std::string_view name) {
    auto digest = base::sha256(name);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = digest[i];
    // Byte 6 opens the third group and byte 8 the fourth. The masks keep the low hash bits and set
    // the marks: 0xa7 in byte 6 becomes 0x57, 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    const std::string hex = base::hex_lower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace reminders
