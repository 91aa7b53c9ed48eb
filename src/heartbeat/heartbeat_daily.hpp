#pragma once
// Folding usage samples into per-day, per-user totals and turning finished days
// into upload batches. The page decides where a local day begins: it cuts every
// sample at local midnights into day parts and hands them back here.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "heartbeat/records.hpp"

namespace heartbeat {

struct DayPart {
    std::string usage_session_id;
    std::uint64_t sequence = 0;
    std::string statistic_date;
    std::uint64_t duration_ms = 0;
    std::uint64_t captured_at_ms = 0;
};

// Exactly the five keys (or an array of five values in their order).
base::Result<DayPart> day_part_value(const base::Json& value);
// A list of day parts; the first that does not read fails the whole list.
base::Result<std::vector<DayPart>> day_parts_value(const base::Json& value);

// "YYYY-MM-DD" naming a real day of the proleptic Gregorian calendar.
bool parse_heartbeat_date(std::string_view text);

// A fresh batch id (a version 4 UUID).
using BatchIdSource = std::function<base::Result<std::string>()>;

// Checks the parts against the pending samples, folds matching samples into the
// buckets and makes batches of the buckets that are done. Changes nothing on error.
base::Status build_heartbeat_batches(DailyHeartbeat& daily, std::vector<AppHeartbeatSample>& pending,
                                     std::vector<DayPart> parts, std::string_view today, bool flush_current,
                                     const BatchIdSource& new_id);

// Removes every batch with that id.
void remove_heartbeat_batch(std::vector<Batch>& batches, std::string_view id);

}  // namespace heartbeat
