/*
 * Maps the usage records to and from the JSON of the state file and of the command answers. Each
 * record type has one table of fields that serves both reading and writing, so a key or its place
 * is changed for both at once. The tables nest: the file's table holds the day table and the
 * waiting samples, the day table holds buckets and batches, and a batch reuses the sample's
 * fields. Parsing checks the text as strict JSON first and then reads it through the file's table;
 * a failure at either step comes back as an error.
 */
#include "heartbeat/records.hpp"

#include "base/record_codec.hpp"
#include "base/strict_json.hpp"

namespace heartbeat {
namespace {

namespace codec = base::codec;
using codec::Record;
using codec::RecordRules;

// Every stored record: keys looked for in field order, unknown ones skipped.
RecordRules rules(std::string_view name, std::size_t array_minimum = 0) {
    RecordRules out;
    out.name = name;
    out.walk = RecordRules::Walk::field_order;
    out.array_minimum = array_minimum;
    return out;
}

// These words are what the file stores, so a renamed word no longer matches samples already
// written.
codec::Kind<SampleReason> reason_kind() {
    return codec::words<SampleReason>({{SampleReason::IdentityChange, "identity_change"},
                                       {SampleReason::Interval, "interval"},
                                       {SampleReason::Quit, "quit"},
                                       {SampleReason::SystemSleep, "system_sleep"}},
                                      "enum AppHeartbeatSampleReason", true);
}

// The file's version: a whole number first, then one that fits 32 bits.
codec::Kind<std::uint32_t> version_kind() {
    return {[](const base::Json& value) -> base::Result<std::uint32_t> {
                auto number = whole_number(value);
                if (!number) return base::fail(number.error());
                // Checked before the cast, which would wrap: 4294967295 passes, while 4294967296
                // fails here instead of becoming version 0.
                if (*number > 0xFFFFFFFFull) return base::fail(codec::invalid_value(value, "u32"));
                return static_cast<std::uint32_t>(*number);
            },
            [](const std::uint32_t& version) { return base::Json(version); }};
}

// The order of this list is part of the format: it sets the order of the written keys and the
// positions in the array form. Each call builds a new list, so the batch table can move the fields
// out of its own copy.
std::vector<codec::Field<AppHeartbeatSample>> sample_fields() {
    using S = AppHeartbeatSample;
    return {
        codec::required("capturedAtMs", &S::captured_at_ms, codec::u64()),
        codec::required("durationMs", &S::duration_ms, codec::u64()),
        codec::required("durationSeconds", &S::duration_seconds, codec::f64()),
        codec::required("reason", &S::reason, reason_kind()),
        codec::required("sequence", &S::sequence, codec::u64()),
        codec::required("usageSessionId", &S::usage_session_id, codec::text()),
        codec::field("userId", &S::user_id, codec::or_null(codec::text())),
    };
}

// The array form of a sample holds all seven values, its user id too.
const Record<AppHeartbeatSample>& sample_record() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const Record<AppHeartbeatSample> record(rules("struct AppHeartbeatSample", 7), sample_fields());
    return record;
}

const Record<Bucket>& bucket_record() {
    // The minimum is 3 although there are four fields: the user id stands last, so it is the one
    // an array may leave out.
    static const Record<Bucket> record(rules("struct Bucket", 3),
                                       {
                                           codec::required("statisticDate", &Bucket::statistic_date, codec::text()),
                                           codec::required("durationMs", &Bucket::duration_ms, codec::u64()),
                                           codec::required("capturedAtMs", &Bucket::captured_at_ms, codec::u64()),
                                           codec::field("userId", &Bucket::user_id, codec::or_null(codec::text())),
                                       });
    return record;
}

// A batch is its day, then the members of its sample.
const Record<Batch>& batch_record() {
    static const Record<Batch> record = [] {
        std::vector<codec::Field<Batch>> fields = {
            codec::required("statisticDate", &Batch::statistic_date, codec::text())};
        // Each sample field is redirected to the batch's inner sample, so its keys stand beside
        // statisticDate and not in a nested object.
        for (auto& field : sample_fields()) fields.push_back(codec::inside(&Batch::sample, std::move(field)));
        // The 8 is the day plus the sample's seven values; a field added to the sample changes
        // this number and the 7 in the sample's own table.
        return Record<Batch>(rules("struct Batch", 8), std::move(fields));
    }();
    return record;
}

const Record<DailyHeartbeat>& daily_record() {
    static const Record<DailyHeartbeat> record(
        rules("struct DailyHeartbeat"),
        {
            codec::field("buckets", &DailyHeartbeat::buckets, codec::list(bucket_record().kind())),
            codec::field("batches", &DailyHeartbeat::batches, codec::list(batch_record().kind())),
        });
    return record;
}

const Record<PersistedAppHeartbeat>& file_record() {
    using P = PersistedAppHeartbeat;
    static const Record<P> record(
        rules("struct PersistedAppHeartbeat"),
        {
            codec::field("daily", &P::daily, daily_record().kind()),
            codec::field("version", &P::version, version_kind()),
            codec::field("pendingSamples", &P::pending_samples, codec::list(sample_record().kind())),
            codec::field("lastUserId", &P::last_user_id, codec::or_null(codec::text())),
            codec::field("nextSequence", &P::next_sequence, codec::u64()),
        });
    return record;
}

}  // namespace

base::Result<std::string> text_of(const base::Json& value) { return codec::read_text(value); }

// Null succeeds with an empty optional, so callers can tell a missing text from a value of the
// wrong type, which is an error.
base::Result<std::optional<std::string>> optional_text_of(const base::Json& value) {
    return codec::or_null(codec::text()).read(value);
}

base::Result<std::uint64_t> whole_number(const base::Json& value) {
    return codec::read_whole<std::uint64_t>(value, "u64");
}

base::Json sample_to_json(const AppHeartbeatSample& sample) { return sample_record().write(sample); }

base::Json batch_to_json(const Batch& batch) { return batch_record().write(batch); }

std::string persisted_text(const PersistedAppHeartbeat& state) {
    // Texts here came from JSON or from our own ids; a stray invalid byte is replaced, not fatal.
    return file_record().write(state).dump(2, ' ', false, base::Json::error_handler_t::replace);
}

base::Result<PersistedAppHeartbeat> parse_persisted(std::string_view text) {
    // Repeated keys must be caught while parsing: the parsed object keeps one value per key, so
    // the table below could not notice them.
    auto parsed = base::parse_strict_json_without_repeats(text);
    if (!parsed) return base::fail(parsed.error());
    return file_record().read(*parsed);
}

}  // namespace heartbeat
