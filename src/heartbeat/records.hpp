#pragma once
// The usage records and the state file app-heartbeat.json: samples of running
// time, the per-day buckets and the batches that wait for upload, with the
// file's strict reader and its exact writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace heartbeat {

enum class SampleReason { IdentityChange, Interval, Quit, SystemSleep };

struct AppHeartbeatSample {
    std::uint64_t captured_at_ms = 0;
    std::uint64_t duration_ms = 0;
    double duration_seconds = 0.0;
    SampleReason reason = SampleReason::Interval;
    std::uint64_t sequence = 0;
    std::string usage_session_id;
    std::optional<std::string> user_id;

    bool operator==(const AppHeartbeatSample&) const = default;
};

// One day's total for one user.
struct Bucket {
    std::string statistic_date;
    std::uint64_t duration_ms = 0;
    std::uint64_t captured_at_ms = 0;
    std::optional<std::string> user_id;

    bool operator==(const Bucket&) const = default;
};

// One upload record: the day, then the members of a sample.
struct Batch {
    std::string statistic_date;
    AppHeartbeatSample sample;

    bool operator==(const Batch&) const = default;
};

struct DailyHeartbeat {
    std::vector<Bucket> buckets;
    std::vector<Batch> batches;

    bool operator==(const DailyHeartbeat&) const = default;
};

struct PersistedAppHeartbeat {
    DailyHeartbeat daily;
    std::uint32_t version = 0;
    std::vector<AppHeartbeatSample> pending_samples;
    std::optional<std::string> last_user_id;
    std::uint64_t next_sequence = 0;
};

inline constexpr std::uint32_t kHeartbeatFileVersion = 1;

// Compact JSON objects with the keys in their fixed order, as commands answer them.
base::Json sample_to_json(const AppHeartbeatSample& sample);
base::Json batch_to_json(const Batch& batch);

// The file's text: two-space indentation, no newline after the last brace.
std::string persisted_text(const PersistedAppHeartbeat& state);

// Reads the file's text by its strict rules: one value, every whole number an
// unsigned integer literal, no repeated key, reasons as words or {"word": null},
// records as objects or arrays in member order. Does not look at the version.
base::Result<PersistedAppHeartbeat> parse_persisted(std::string_view text);

// Readers shared with the day parts.
base::Result<std::uint64_t> whole_number(const base::Json& value);

// Text members of the stored records: a string, or (optional) a string or null.
base::Result<std::string> text_of(const base::Json& value);
base::Result<std::optional<std::string>> optional_text_of(const base::Json& value);

}  // namespace heartbeat
