#include "heartbeat/records.hpp"

#include <array>
#include <functional>
#include <map>

#include "base/strict_json.hpp"

namespace heartbeat {
namespace {

base::Json optional_text(const std::optional<std::string>& text) {
    return text ? base::Json(*text) : base::Json(nullptr);
}

base::Result<SampleReason> reason_of(const base::Json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        // The enumeration's tagged form: the word as the single key, null as its value.
        text = value.begin().key();
    } else {
        return base::fail(base::invalid_type(value, "enum AppHeartbeatSampleReason"));
    }
    for (auto reason : {SampleReason::IdentityChange, SampleReason::Interval, SampleReason::Quit,
                        SampleReason::SystemSleep}) {
        if (sample_reason_word(reason) == text) return reason;
    }
    return base::fail("unknown variant `" + text +
                      "`, expected one of `identity_change`, `interval`, `quit`, `system_sleep`");
}

// A record read from an object by key or from an array in member order. Each field
// has a reader that stores its value; `required` fields must be present.
struct Field {
    const char* key;
    bool required;
    std::function<base::Status(const base::Json&)> read;
};

base::Status read_record(const base::Json& value, const char* name, const std::vector<Field>& fields,
                         std::size_t min_array = 0) {
    if (value.is_array()) {
        if (value.size() > fields.size() || value.size() < min_array) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected " + name + " with " +
                              std::to_string(fields.size()) + " elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = fields[i].read(value[i]); !read) return base::fail(read.error());
        }
        for (std::size_t i = value.size(); i < fields.size(); ++i) {
            if (fields[i].required) {
                return base::fail("invalid length " + std::to_string(value.size()) + ", expected " + name + " with " +
                                  std::to_string(fields.size()) + " elements");
            }
        }
        return base::ok();
    }
    if (!value.is_object()) return base::fail(base::invalid_type(value, name));
    for (const auto& field : fields) {
        auto found = value.find(field.key);
        if (found == value.end()) {
            if (field.required) return base::fail(std::string("missing field `") + field.key + "`");
            continue;
        }
        if (auto read = field.read(*found); !read) return base::fail(read.error());
    }
    return base::ok();
}

template <class T, class Reader>
Field field(const char* key, bool required, T& target, Reader reader) {
    return Field{key, required, [&target, reader](const base::Json& value) -> base::Status {
                     auto read = reader(value);
                     if (!read) return base::fail(read.error());
                     target = std::move(*read);
                     return base::ok();
                 }};
}

std::vector<Field> sample_fields(AppHeartbeatSample& sample) {
    return {
        field("capturedAtMs", true, sample.captured_at_ms, whole_number),
        field("durationMs", true, sample.duration_ms, whole_number),
        field("durationSeconds", true, sample.duration_seconds,
              [](const base::Json& value) -> base::Result<double> {
                  if (!value.is_number()) return base::fail(base::invalid_type(value, "f64"));
                  return value.get<double>();
              }),
        field("reason", true, sample.reason, reason_of),
        field("sequence", true, sample.sequence, whole_number),
        field("usageSessionId", true, sample.usage_session_id, text_of),
        field("userId", false, sample.user_id, optional_text_of),
    };
}

base::Result<AppHeartbeatSample> sample_of(const base::Json& value) {
    AppHeartbeatSample sample;
    auto fields = sample_fields(sample);
    if (value.is_array() && value.size() != 7) {
        return base::fail("invalid length " + std::to_string(value.size()) +
                          ", expected struct AppHeartbeatSample with 7 elements");
    }
    if (auto read = read_record(value, "struct AppHeartbeatSample", fields); !read) return base::fail(read.error());
    return sample;
}

base::Result<Bucket> bucket_of(const base::Json& value) {
    Bucket bucket;
    std::vector<Field> fields = {
        field("statisticDate", true, bucket.statistic_date, text_of),
        field("durationMs", true, bucket.duration_ms, whole_number),
        field("capturedAtMs", true, bucket.captured_at_ms, whole_number),
        field("userId", false, bucket.user_id, optional_text_of),
    };
    if (auto read = read_record(value, "struct Bucket", fields, 3); !read) return base::fail(read.error());
    return bucket;
}

base::Result<Batch> batch_of(const base::Json& value) {
    Batch batch;
    std::vector<Field> fields = {field("statisticDate", true, batch.statistic_date, text_of)};
    for (auto& sample_field : sample_fields(batch.sample)) fields.push_back(std::move(sample_field));
    if (value.is_array() && value.size() != 8) {
        return base::fail("invalid length " + std::to_string(value.size()) + ", expected struct Batch with 8 elements");
    }
    if (auto read = read_record(value, "struct Batch", fields); !read) return base::fail(read.error());
    return batch;
}

template <class T>
std::function<base::Result<std::vector<T>>(const base::Json&)> list_of(base::Result<T> (*element)(const base::Json&)) {
    return [element](const base::Json& value) -> base::Result<std::vector<T>> {
        if (!value.is_array()) return base::fail(base::invalid_type(value, "a sequence"));
        std::vector<T> items;
        for (const auto& item : value) {
            auto read = element(item);
            if (!read) return base::fail(read.error());
            items.push_back(std::move(*read));
        }
        return items;
    };
}

base::Result<DailyHeartbeat> daily_of(const base::Json& value) {
    DailyHeartbeat daily;
    std::vector<Field> fields = {
        field("buckets", false, daily.buckets, list_of<Bucket>(bucket_of)),
        field("batches", false, daily.batches, list_of<Batch>(batch_of)),
    };
    if (auto read = read_record(value, "struct DailyHeartbeat", fields); !read) return base::fail(read.error());
    return daily;
}

base::Json sample_members(base::Json out, const AppHeartbeatSample& sample) {
    out["capturedAtMs"] = sample.captured_at_ms;
    out["durationMs"] = sample.duration_ms;
    out["durationSeconds"] = sample.duration_seconds;
    out["reason"] = sample_reason_word(sample.reason);
    out["sequence"] = sample.sequence;
    out["usageSessionId"] = sample.usage_session_id;
    out["userId"] = optional_text(sample.user_id);
    return out;
}

}  // namespace

base::Result<std::string> text_of(const base::Json& value) {
    if (!value.is_string()) return base::fail(base::invalid_type(value, "a string"));
    return value.get<std::string>();
}

base::Result<std::optional<std::string>> optional_text_of(const base::Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    auto text = text_of(value);
    if (!text) return base::fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

std::string_view sample_reason_word(SampleReason reason) {
    switch (reason) {
        case SampleReason::IdentityChange: return "identity_change";
        case SampleReason::Interval: return "interval";
        case SampleReason::Quit: return "quit";
        case SampleReason::SystemSleep: return "system_sleep";
    }
    return "interval";
}

base::Result<std::uint64_t> whole_number(const base::Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
        return base::fail("invalid value: " + base::describe_json_value(value) + ", expected u64");
    }
    return base::fail(base::invalid_type(value, "u64"));
}

base::Json sample_to_json(const AppHeartbeatSample& sample) { return sample_members(base::Json::object(), sample); }

base::Json batch_to_json(const Batch& batch) {
    base::Json out = base::Json::object();
    out["statisticDate"] = batch.statistic_date;
    return sample_members(std::move(out), batch.sample);
}

base::Json bucket_to_json(const Bucket& bucket) {
    base::Json out = base::Json::object();
    out["statisticDate"] = bucket.statistic_date;
    out["durationMs"] = bucket.duration_ms;
    out["capturedAtMs"] = bucket.captured_at_ms;
    out["userId"] = optional_text(bucket.user_id);
    return out;
}

std::string persisted_text(const PersistedAppHeartbeat& state) {
    base::Json daily = base::Json::object();
    daily["buckets"] = base::Json::array();
    for (const auto& bucket : state.daily.buckets) daily["buckets"].push_back(bucket_to_json(bucket));
    daily["batches"] = base::Json::array();
    for (const auto& batch : state.daily.batches) daily["batches"].push_back(batch_to_json(batch));
    base::Json out = base::Json::object();
    out["daily"] = std::move(daily);
    out["version"] = state.version;
    out["pendingSamples"] = base::Json::array();
    for (const auto& sample : state.pending_samples) out["pendingSamples"].push_back(sample_to_json(sample));
    out["lastUserId"] = optional_text(state.last_user_id);
    out["nextSequence"] = state.next_sequence;
    // Texts here came from JSON or from our own ids; a stray invalid byte is replaced, not fatal.
    return out.dump(2, ' ', false, base::Json::error_handler_t::replace);
}

base::Result<PersistedAppHeartbeat> parse_persisted(std::string_view text) {
    auto parsed = base::parse_strict_json_without_repeats(text);
    if (!parsed) return base::fail(parsed.error());
    PersistedAppHeartbeat state;
    std::vector<Field> fields = {
        field("daily", false, state.daily, daily_of),
        field("version", false, state.version,
              [](const base::Json& value) -> base::Result<std::uint32_t> {
                  auto number = whole_number(value);
                  if (!number) return base::fail(number.error());
                  if (*number > 0xFFFFFFFFull) return base::fail("invalid value: " + base::describe_json_value(value) + ", expected u32");
                  return static_cast<std::uint32_t>(*number);
              }),
        field("pendingSamples", false, state.pending_samples, list_of<AppHeartbeatSample>(sample_of)),
        field("lastUserId", false, state.last_user_id, optional_text_of),
        field("nextSequence", false, state.next_sequence, whole_number),
    };
    if (auto read = read_record(*parsed, "struct PersistedAppHeartbeat", fields); !read) return base::fail(read.error());
    return state;
}

}  // namespace heartbeat
