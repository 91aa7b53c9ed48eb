/*
 * Reads day parts from JSON, checks dates, and folds usage into upload batches. Parts that arrive
 * as JSON pass through the readers, which check shape and types; the batch builder then checks
 * dates, durations and sums against the pending samples. Accepted samples leave the pending list
 * and add their time to a bucket per date and user. Finished buckets become batches, which stay in
 * the daily state until they are removed by id. There is no locking here, so the caller must keep
 * other threads away from the state it passes in.
 */
#include "heartbeat/heartbeat_daily.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>

#include "base/strict_json.hpp"

namespace heartbeat {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares against `kMax - b` because `a + b` could already have wrapped. With b = 5 and a = kMax
// - 3, a exceeds kMax - 5, so the answer is kMax.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Guards the `std::stoi` calls below, which would throw on text without a number and would accept
// a leading sign or space.
bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The position of a key here is the index that `assign` switches on and the place of its value in
// the array form, so reordering means changing both.
constexpr std::array<std::string_view, 5> kDayPartKeys{"usageSessionId", "sequence", "statisticDate", "durationMs",
                                                       "capturedAtMs"};

// Identifies one recorded sample. A sample cut at midnight yields several parts with the same key,
// which the map then gathers in one list.
struct PartKey {
    std::string session;
    std::uint64_t sequence;
    bool operator<(const PartKey& other) const {
        return std::tie(session, sequence) < std::tie(other.session, other.sequence);
    }
};

}  // namespace

// The fixed width matters beyond parsing: dates are later compared as text, which follows the
// calendar only when they are zero-padded. 2024-02-29 passes because 2024 divides by 4 and not by
// 100; 1900-02-29 fails because 1900 divides by 100 but not by 400.
bool parse_heartbeat_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const auto year_text = text.substr(0, 4);
    const auto month_text = text.substr(5, 2);
    const auto day_text = text.substr(8, 2);
    if (!digits(year_text) || !digits(month_text) || !digits(day_text)) return false;
    const int year = std::stoi(std::string(year_text));
    const int month = std::stoi(std::string(month_text));
    const int day = std::stoi(std::string(day_text));
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int last = month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
    return day <= last;
}

// Both accepted forms go through `assign`, so they share the type checks. A date that does not
// exist or a zero duration still passes here; `build_heartbeat_batches` refuses those.
base::Result<DayPart> day_part_value(const base::Json& value) {
    DayPart part;
    auto text = [](const base::Json& v) -> base::Result<std::string> {
        if (!v.is_string()) return base::fail(base::invalid_type(v, "a string"));
        return v.get<std::string>();
    };
    auto assign = [&](std::size_t index, const base::Json& v) -> base::Status {
        switch (index) {
            case 0: { auto r = text(v); if (!r) return base::fail(r.error()); part.usage_session_id = *r; break; }
            case 1: { auto r = whole_number(v); if (!r) return base::fail(r.error()); part.sequence = *r; break; }
            case 2: { auto r = text(v); if (!r) return base::fail(r.error()); part.statistic_date = *r; break; }
            case 3: { auto r = whole_number(v); if (!r) return base::fail(r.error()); part.duration_ms = *r; break; }
            default: { auto r = whole_number(v); if (!r) return base::fail(r.error()); part.captured_at_ms = *r; break; }
        }
        return base::ok();
    };
    if (value.is_array()) {
        // The exact length is checked first, so the loop can index the array without running past
        // its end.
        if (value.size() != kDayPartKeys.size()) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected struct DayPart with 5 elements");
        }
        for (std::size_t i = 0; i < kDayPartKeys.size(); ++i) {
            if (auto read = assign(i, value[i]); !read) return base::fail(read.error());
        }
        return part;
    }
    if (!value.is_object()) return base::fail(base::invalid_type(value, "struct DayPart"));
    for (const auto& [key, member] : value.items()) {
        const auto found = std::find(kDayPartKeys.begin(), kDayPartKeys.end(), key);
        if (found == kDayPartKeys.end()) {
            return base::fail("unknown field `" + key +
                              "`, expected one of `usageSessionId`, `sequence`, `statisticDate`, `durationMs`, "
                              "`capturedAtMs`");
        }
        if (auto read = assign(static_cast<std::size_t>(found - kDayPartKeys.begin()), member); !read) {
            return base::fail(read.error());
        }
    }
    // Without this check an absent key would leave the field at its default and pass as zero or
    // empty text. It runs after the loop, so an unknown key or wrong type is reported first.
    for (auto key : kDayPartKeys) {
        if (!value.contains(key)) return base::fail("missing field `" + std::string(key) + "`");
    }
    return part;
}

base::Result<std::vector<DayPart>> day_parts_value(const base::Json& value) {
    if (!value.is_array()) return base::fail(base::invalid_type(value, "a sequence"));
    std::vector<DayPart> parts;
    parts.reserve(value.size());
    for (const auto& item : value) {
        auto part = day_part_value(item);
        if (!part) return base::fail(part.error());
        parts.push_back(std::move(*part));
    }
    return parts;
}

// Works in three passes: group the parts by sample, verify the groups, then fold and cut batches.
// A pending sample without parts simply stays pending, and parts that match no pending sample have
// no effect.
base::Status build_heartbeat_batches(DailyHeartbeat& daily, std::vector<AppHeartbeatSample>& pending,
                                     std::vector<DayPart> parts, std::string_view today, bool flush_current,
                                     const BatchIdSource& new_id) {
    if (!parse_heartbeat_date(today)) return base::fail("invalid heartbeat date");
    std::map<PartKey, std::vector<DayPart>> grouped;
    for (auto& part : parts) {
        if (!parse_heartbeat_date(part.statistic_date) || part.duration_ms == 0) {
            return base::fail("invalid heartbeat day part");
        }
        // The key copies the session id before the part is moved into the map; the other order
        // could read an emptied string.
        PartKey key{part.usage_session_id, part.sequence};
        grouped[key].push_back(std::move(part));
    }
    for (const auto& sample : pending) {
        auto found = grouped.find(PartKey{sample.usage_session_id, sample.sequence});
        if (found == grouped.end()) continue;
        std::uint64_t total = 0;
        for (const auto& part : found->second) {
            // Written as a subtraction so the running total cannot wrap. A part may also not claim
            // a capture time later than that of its sample.
            if (part.duration_ms > kMax - total || part.captured_at_ms > sample.captured_at_ms) {
                return base::fail("heartbeat day parts do not match recorded duration");
            }
            total += part.duration_ms;
        }
        // The parts must add up exactly: a sample of 5000 ms accepts 3000 + 2000, while 3000 +
        // 1999 fails the whole call.
        if (total != sample.duration_ms) return base::fail("heartbeat day parts do not match recorded duration");
    }

    // Changes go to copies, committed only when every batch id was drawn.
    DailyHeartbeat next = daily;
    std::vector<AppHeartbeatSample> still_pending;
    for (auto& sample : pending) {
        auto found = grouped.find(PartKey{sample.usage_session_id, sample.sequence});
        if (found == grouped.end()) {
            still_pending.push_back(sample);
            continue;
        }
        for (const auto& part : found->second) {
            // Date and user together select the bucket, so two users on the same day keep separate
            // totals.
            auto bucket = std::find_if(next.buckets.begin(), next.buckets.end(), [&](const Bucket& b) {
                return b.statistic_date == part.statistic_date && b.user_id == sample.user_id;
            });
            if (bucket == next.buckets.end()) {
                next.buckets.push_back(Bucket{part.statistic_date, part.duration_ms, part.captured_at_ms, sample.user_id});
            } else {
                bucket->duration_ms = saturating_add(bucket->duration_ms, part.duration_ms);
                bucket->captured_at_ms = std::max(bucket->captured_at_ms, part.captured_at_ms);
            }
        }
        // A group is spent once. Should a second pending sample carry the same key, it finds no
        // group and stays pending instead of being counted from the same parts.
        grouped.erase(found);
    }

    std::vector<Bucket> staying;
    for (const auto& bucket : next.buckets) {
        // While a batch for this date and user is outstanding, later usage waits in its bucket.
        // The search includes batches added earlier in this loop.
        const bool blocked = std::any_of(next.batches.begin(), next.batches.end(), [&](const Batch& batch) {
            return batch.statistic_date == bucket.statistic_date && batch.sample.user_id == bucket.user_id;
        });
        // Text order is date order here: "2024-09-30" sorts before "2024-10-01" at the month.
        // Today's bucket stays open unless the caller flushes.
        const bool done = flush_current || bucket.statistic_date < today;
        if (blocked || !done) {
            staying.push_back(bucket);
            continue;
        }
        auto id = new_id();
        if (!id) return base::fail(id.error());
        Batch batch;
        batch.statistic_date = bucket.statistic_date;
        batch.sample.captured_at_ms = bucket.captured_at_ms;
        batch.sample.duration_ms = bucket.duration_ms;
        batch.sample.duration_seconds = static_cast<double>(bucket.duration_ms) / 1000.0;
        batch.sample.reason = flush_current ? SampleReason::Quit : SampleReason::Interval;
        // The fresh batch id stands in the session field, so numbering can start at 1 for each
        // batch without clashing with another.
        batch.sample.sequence = 1;
        batch.sample.usage_session_id = std::move(*id);
        batch.sample.user_id = bucket.user_id;
        next.batches.push_back(std::move(batch));
    }
    next.buckets = std::move(staying);
    daily = std::move(next);
    pending = std::move(still_pending);
    return base::ok();
}

// Matches the id stored in the session field. An unknown id removes nothing, so repeating a
// removal is harmless.
void remove_heartbeat_batch(std::vector<Batch>& batches, std::string_view id) {
    std::erase_if(batches, [id](const Batch& batch) { return batch.sample.usage_session_id == id; });
}

}  // namespace heartbeat
