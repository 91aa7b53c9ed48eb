#include "heartbeat/recorder.hpp"

#include <limits>

#include "base/fatal.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "base/atomic_file.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace heartbeat {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_increment(std::uint64_t value) { return value == kMax ? kMax : value + 1; }

std::optional<SampleReason> reason_from_word(std::string_view word) {
    for (auto reason : {SampleReason::IdentityChange, SampleReason::Interval, SampleReason::Quit,
                        SampleReason::SystemSleep}) {
        if (sample_reason_word(reason) == word) return reason;
    }
    return std::nullopt;
}

base::Result<AppHeartbeatSample> sample_from_json(const base::Json& value) {
    if (!value.is_object()) return base::fail("invalid type: expected struct AppHeartbeatSample");
    AppHeartbeatSample sample;
    try {
        sample.captured_at_ms = value.at("capturedAtMs").get<std::uint64_t>();
        sample.duration_ms = value.at("durationMs").get<std::uint64_t>();
        auto reason = reason_from_word(value.at("reason").get<std::string>());
        if (!reason) return base::fail("unknown sample reason");
        sample.reason = *reason;
        sample.sequence = value.at("sequence").get<std::uint64_t>();
        sample.usage_session_id = value.at("usageSessionId").get<std::string>();
        if (auto user = value.find("userId"); user != value.end() && !user->is_null()) {
            sample.user_id = user->get<std::string>();
        }
    } catch (const nlohmann::json::exception& error) {
        return base::fail(error.what());
    }
    return sample;
}

struct Persisted {
    DailyHeartbeat daily;
    std::vector<AppHeartbeatSample> pending;
    std::optional<std::string> last_user_id;
    std::uint64_t next_sequence = 0;
};

base::Result<Persisted> parse_persisted(const std::string& text) {
    auto parsed = base::parse_json(text);
    if (!parsed) return base::fail(parsed.error());
    if (!parsed->is_object()) return base::fail("invalid type: expected struct PersistedAppHeartbeat");
    Persisted out;
    try {
        if (auto daily = parsed->find("daily"); daily != parsed->end()) {
            out.daily.buckets = daily->value("buckets", base::Json::array());
            out.daily.batches = daily->value("batches", base::Json::array());
        }
        for (const auto& item : parsed->value("pendingSamples", base::Json::array())) {
            auto sample = sample_from_json(item);
            if (!sample) return base::fail(sample.error());
            out.pending.push_back(std::move(*sample));
        }
        if (auto user = parsed->find("lastUserId"); user != parsed->end() && !user->is_null()) {
            out.last_user_id = user->get<std::string>();
        }
        out.next_sequence = parsed->value("nextSequence", std::uint64_t{0});
    } catch (const nlohmann::json::exception& error) {
        return base::fail(error.what());
    }
    return out;
}

base::Result<std::filesystem::path> heartbeat_path() {
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return *folder / kHeartbeatFileName;
}

base::Status persist(const HeartbeatRecorder& recorder) {
    auto path = heartbeat_path();
    if (!path) return base::fail(path.error());
    return base::persist_file_atomically(*path, persisted_text(recorder));
}

void emit_samples_ready(const shell::App& app, std::size_t count) {
    base::Json payload = base::Json::object();
    payload["pendingCount"] = count;
    if (auto sent = app.emit("app://heartbeat-samples-ready", payload); !sent) {
        base::log_line("app-heartbeat", "failed to emit samples-ready event: " + sent.error());
    }
}

// What one trigger of a sample does; the triggers differ only in these.
struct Trigger {
    SampleReason reason;
    // The clock stops after the sample (quit, sleep) instead of running on.
    bool pause;
    // The file is written even when no sample was added (quit saves the paused clock's state).
    bool always_write;
    const char* poisoned_line;
    const char* persist_failure;
};

void run_trigger(shell::App& app, const Trigger& trigger) {
    auto state = app.try_state<HeartbeatState>();
    if (!state) return;
    const auto now = app.runtime().clock().now();
    const auto wall = app.runtime().clock().wall_now();
    std::size_t pending = 0;
    bool added = false;
    {
        auto recorder = state->recorder.lock();
        if (!recorder) {
            base::log_line("app-heartbeat", trigger.poisoned_line);
            return;
        }
        added = close_segment(**recorder, trigger.reason, now, wall, trigger.pause).has_value();
        // Written while the lock is held, so two triggers never interleave their saves.
        if (added || trigger.always_write) {
            if (auto saved = persist(**recorder); !saved) {
                base::log_line("app-heartbeat", std::string(trigger.persist_failure) + saved.error());
            }
        }
        pending = (*recorder)->pending_samples.size();
    }
    if (added && pending > 0) emit_samples_ready(app, pending);
}

void record_interval_sample(shell::App& app) {
    run_trigger(app, Trigger{SampleReason::Interval, false, false, "recorder lock poisoned during interval",
                             "failed to persist interval sample: "});
}

void schedule_interval(shell::App app) {
    app.runtime().after(std::chrono::seconds(kIntervalSeconds), [app]() mutable {
        record_interval_sample(app);
        schedule_interval(app);
    });
}

}  // namespace

std::string_view sample_reason_word(SampleReason reason) {
    switch (reason) {
        case SampleReason::IdentityChange: return "identity_change";
        case SampleReason::Interval: return "interval";
        case SampleReason::Quit: return "quit";
        case SampleReason::SystemSleep: return "system_sleep";
    }
    return "interval";
}

base::Json sample_to_json(const AppHeartbeatSample& sample) {
    base::Json out = base::Json::object();
    out["capturedAtMs"] = sample.captured_at_ms;
    out["durationMs"] = sample.duration_ms;
    out["durationSeconds"] = static_cast<double>(sample.duration_ms) / 1000.0;
    out["reason"] = sample_reason_word(sample.reason);
    out["sequence"] = sample.sequence;
    out["usageSessionId"] = sample.usage_session_id;
    out["userId"] = sample.user_id ? base::Json(*sample.user_id) : base::Json(nullptr);
    return out;
}

HeartbeatRecorder new_recorder(const std::string& usage_session_id, runtime::Instant now) {
    HeartbeatRecorder recorder;
    recorder.usage_session_id = usage_session_id;
    recorder.last_mark = now;
    recorder.next_sequence = 1;
    return recorder;
}

std::optional<AppHeartbeatSample> close_segment(HeartbeatRecorder& recorder, SampleReason reason,
                                                runtime::Instant now, runtime::WallTime wall, bool pause) {
    if (!recorder.last_mark) return std::nullopt;
    const auto elapsed = now > *recorder.last_mark ? now - *recorder.last_mark : runtime::Instant::duration::zero();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const std::uint64_t duration_ms = millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
    // The mark moves to `now` itself: sub-millisecond remainders are dropped, never carried.
    if (pause) {
        recorder.last_mark.reset();
    } else {
        recorder.last_mark = now;
    }
    if (duration_ms == 0) return std::nullopt;
    AppHeartbeatSample sample;
    sample.captured_at_ms = runtime::unix_time_ms(wall);
    sample.duration_ms = duration_ms;
    sample.reason = reason;
    sample.sequence = recorder.next_sequence;
    sample.usage_session_id = recorder.usage_session_id;
    sample.user_id = recorder.user_id;
    recorder.pending_samples.push_back(sample);
    recorder.next_sequence = saturating_increment(recorder.next_sequence);
    return sample;
}

std::string persisted_text(const HeartbeatRecorder& recorder) {
    base::Json out = base::Json::object();
    out["daily"] = base::Json::object();
    out["daily"]["buckets"] = recorder.daily.buckets;
    out["daily"]["batches"] = recorder.daily.batches;
    out["version"] = 1;
    out["pendingSamples"] = base::Json::array();
    for (const auto& sample : recorder.pending_samples) out["pendingSamples"].push_back(sample_to_json(sample));
    out["lastUserId"] = recorder.user_id ? base::Json(*recorder.user_id) : base::Json(nullptr);
    out["nextSequence"] = recorder.next_sequence;
    // Texts in the file are never invalid UTF-8: they came from JSON or from our own ids.
    return out.dump(2, ' ', false, base::Json::error_handler_t::replace);
}

void init_app_heartbeat(shell::App& app) {
    Persisted loaded;
    if (auto path = heartbeat_path(); !path) {
        base::log_line("app-heartbeat", "ignored unreadable persisted queue: " + path.error());
    } else if (std::error_code missing; std::filesystem::exists(*path, missing)) {
        auto text = base::read_file(*path);
        auto parsed = text ? parse_persisted(*text) : base::Result<Persisted>(base::fail(text.error()));
        if (parsed) {
            loaded = std::move(*parsed);
        } else {
            base::log_line("app-heartbeat", "ignored unreadable persisted queue: " + parsed.error());
        }
    }
    auto state = app.try_state<HeartbeatState>();
    if (!state) return;
    std::size_t pending = 0;
    {
        auto recorder = state->recorder.lock();
        if (!recorder) {
            base::log_line("app-heartbeat", "recorder lock poisoned during initialization");
            return;
        }
        const auto now = app.runtime().clock().now();
        std::uint64_t next = std::max<std::uint64_t>(loaded.next_sequence, 1);
        for (const auto& sample : loaded.pending) next = std::max(next, saturating_increment(sample.sequence));
        auto session = base::new_uuid_v4();
        HeartbeatRecorder fresh;
        fresh.daily = std::move(loaded.daily);
        fresh.pending_samples = std::move(loaded.pending);
        fresh.usage_session_id = session ? *session : (*recorder)->usage_session_id;
        fresh.user_id = std::move(loaded.last_user_id);
        fresh.last_mark = now;
        fresh.next_sequence = next;
        **recorder = std::move(fresh);
        pending = (*recorder)->pending_samples.size();
    }
    if (pending > 0) emit_samples_ready(app, pending);
    schedule_interval(app);
}

std::shared_ptr<HeartbeatState> new_heartbeat_state(runtime::Instant now) {
    auto id = base::new_uuid_v4();
    if (!id) base::fatal("could not retrieve random bytes for uuid: " + id.error());
    return std::make_shared<HeartbeatState>(new_recorder(*id, now));
}

void record_quit_heartbeat_sample(shell::App& app) {
    run_trigger(app, Trigger{SampleReason::Quit, true, true, "recorder lock poisoned during quit",
                             "failed to persist quit sample: "});
}

void record_power_heartbeat_boundary(shell::App& app, bool resumed) {
    if (!resumed) {
        // A machine that never wakes up again must not take the sample with it.
        run_trigger(app, Trigger{SampleReason::SystemSleep, true, false, "recorder lock poisoned during power transition",
                                 "failed to persist power sample: "});
        return;
    }
    auto state = app.try_state<HeartbeatState>();
    if (!state) return;
    const auto now = app.runtime().clock().now();
    auto recorder = state->recorder.lock();
    if (!recorder) {
        base::log_line("app-heartbeat", "recorder lock poisoned during power transition");
        return;
    }
    if (!(*recorder)->last_mark) (*recorder)->last_mark = now;
}

}  // namespace heartbeat
