/*
 * Measures how long the program is in use, queues that time as samples and hands it to the main
 * window as batches. Startup loads the saved queue into the recorder and starts a timer; the
 * timer, quit, sleep and a change of user each close the time since `last_mark` into a sample. The
 * main window then reads the samples, returns them cut into day parts, and acknowledges the
 * resulting batches by id. The recorder sits behind one lock, and saves are made while it is held.
 * The shared state must be registered with the app before startup runs, otherwise no timer is
 * started.
 */
#include "heartbeat/recorder.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "base/atomic_file.hpp"
#include "base/fatal.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace heartbeat {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kMainWindowRequired = "main window required";

// Stays at the maximum instead of wrapping to 0, which would reuse old sequence numbers.
std::uint64_t saturating_increment(std::uint64_t value) { return value == kMax ? kMax : value + 1; }

// Sends the count, not the samples. A failed send is logged and costs no data, because the samples
// remain queued in the recorder.
void emit_samples_ready(const shell::App& app, std::size_t count) {
    base::Json payload = base::Json::object();
    payload["pendingCount"] = count;
    if (auto sent = app.emit("app://heartbeat-samples-ready", payload); !sent) {
        base::log_line("app-heartbeat", "failed to emit samples-ready event: " + sent.error());
    }
}

// Callers hold the recorder's lock, since saving reads the queue and may change `stored_file`.
base::Status persist_to_default_path(HeartbeatRecorder& recorder) {
    auto path = app_heartbeat_path();
    if (!path) return base::fail(path.error());
    return persist_app_heartbeat(recorder, *path);
}

// The local calendar date of a wall reading, as the page writes it (YYYY-MM-DD).
std::string local_date_text(std::uint64_t unix_ms) {
    const auto seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// Whether a drain by the page would find anything to send: a batch the service has
// not taken, or usage of a local day that has ended. Today's samples wait in the
// file for the drain that ends the day, for the page's own drains (its start, its
// window shown, quitting) or for such a batch, so an idle program wakes no page.
bool page_has_work(const HeartbeatRecorder& recorder, std::uint64_t now_ms) {
    // An unacknowledged batch is work whatever its date, so the cheap test comes before the date
    // conversions.
    if (!recorder.daily.batches.empty()) return true;
    const std::string today = local_date_text(now_ms);
    for (const auto& bucket : recorder.daily.buckets) {
        if (bucket.statistic_date != today) return true;
    }
    for (const auto& sample : recorder.pending_samples) {
        // Judges a sample by when it began: one captured at 00:10 with 20 minutes of use began at
        // 23:50 the day before and so counts as work. The `min` keeps the unsigned subtraction
        // from wrapping; captured 1000 with duration 5000 gives a start of 0.
        const std::uint64_t start = sample.captured_at_ms - std::min(sample.duration_ms, sample.captured_at_ms);
        if (local_date_text(start) != today) return true;
    }
    return false;
}

// What one trigger of a sample does; the triggers differ only in these.
struct Trigger {
    SampleReason reason;
    // The clock stops after the sample (quit, sleep) instead of running on.
    bool pause;
    // The file is written even when no sample was added (quit saves the paused clock).
    bool always_write;
    // The pages hear of a new sample only when a drain would send something (interval),
    // or whenever the queue is not empty.
    bool event_needs_pending;
    const char* poisoned_line;
    // The error text is appended directly, so this must end with its own separator.
    const char* persist_failure;
};

// Shared path of the interval, quit and sleep triggers: take the readings, add a sample under the
// lock, save, then tell the pages once the lock is released. A failed save is logged and the
// sample stays in memory, where the next save picks it up.
void run_trigger(shell::App& app, const Trigger& trigger) {
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return;
    // Read before the lock is taken, so a trigger that had to wait may hold a reading older than
    // the current mark; `record_heartbeat_sample` turns such a reading away.
    const auto now = app.runtime().clock().now();
    const auto captured = runtime::unix_time_ms(app.runtime().clock().wall_now());
    std::size_t pending = 0;
    bool added = false;
    bool wanted = trigger.event_needs_pending;
    {
        auto recorder = guarded->lock();
        if (!recorder) {
            base::log_line("app-heartbeat", trigger.poisoned_line);
            return;
        }
        added = record_heartbeat_sample(**recorder, now, captured, trigger.reason);
        // Must follow the recording, which needs the mark to measure from. With the mark cleared,
        // later triggers add nothing until a resume sets it again.
        if (trigger.pause) (*recorder)->last_mark.reset();
        // Written while the lock is held, so two triggers never interleave their saves.
        if (added || trigger.always_write) {
            if (auto saved = persist_to_default_path(**recorder); !saved) {
                base::log_line("app-heartbeat", std::string(trigger.persist_failure) + saved.error());
            }
        }
        pending = (*recorder)->pending_samples.size();
        if (!wanted) wanted = page_has_work(**recorder, captured);
    }
    // Sent outside the locked block, so a listener that comes back for the samples does not run
    // into a lock still held here.
    if (added && wanted && pending > 0) emit_samples_ready(app, pending);
}

// The callback keeps its own copy of `app`, because the parameter is gone by the time the timer
// first fires.
void start_interval(shell::App app) {
    app.runtime().every(std::chrono::seconds(kIntervalSeconds),
                        [app]() mutable { record_interval_heartbeat_sample(app); });
}

base::Status main_only(std::string_view caller) {
    if (caller != "main") return base::fail(std::string(kMainWindowRequired));
    return base::ok();
}

}  // namespace

// The clock runs from creation, as the mark is set at once.
HeartbeatRecorder new_recorder(const std::string& usage_session_id, runtime::Instant now) {
    HeartbeatRecorder recorder;
    recorder.usage_session_id = usage_session_id;
    recorder.last_mark = now;
    recorder.next_sequence = 1;
    return recorder;
}

// Turns the time since the mark into one queued sample and answers whether one was added. The
// caller must hold the recorder's lock and do the saving; nothing here touches the file.
bool record_heartbeat_sample(HeartbeatRecorder& recorder, runtime::Instant now, std::uint64_t captured_at_ms,
                             SampleReason reason) {
    // No mark means the clock is paused, so there is no start to measure from.
    if (!recorder.last_mark) return false;
    if (now < *recorder.last_mark) {
        // This reading was taken before the trigger that moved the mark: that time is
        // already counted, and moving the mark back would count it twice.
        return false;
    }
    const auto elapsed = now - *recorder.last_mark;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const std::uint64_t duration_ms = millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
    // The mark moves to `now` itself: sub-millisecond remainders are dropped, never carried.
    recorder.last_mark = now;
    // An empty sample could never be drained, because `build_heartbeat_batches` refuses parts of
    // zero duration. Returning here also leaves the sequence number unused.
    if (duration_ms == 0) return false;
    AppHeartbeatSample sample;
    sample.captured_at_ms = captured_at_ms;
    sample.duration_ms = duration_ms;
    sample.duration_seconds = static_cast<double>(duration_ms) / 1000.0;
    sample.reason = reason;
    // Together with the session id this is the key by which returned day parts find their sample,
    // so the pair has to stay unique within the queue.
    sample.sequence = recorder.next_sequence;
    sample.usage_session_id = recorder.usage_session_id;
    sample.user_id = recorder.user_id;
    recorder.pending_samples.push_back(std::move(sample));
    recorder.next_sequence = saturating_increment(recorder.next_sequence);
    return true;
}

base::Result<std::filesystem::path> app_heartbeat_path() {
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return *folder / kHeartbeatFileName;
}

// Answers an empty state instead of an error, so a bad file cannot stop the program from starting.
// `unusable_file` tells the caller that something is there which must not be overwritten.
LoadedHeartbeat load_app_heartbeat(const std::filesystem::path& path) {
    LoadedHeartbeat loaded;
    std::error_code error;
    (void)std::filesystem::status(path, error);
    // With no file yet, the defaults are returned without marking the file unusable, and the first
    // save has nothing to move aside.
    if (error || !std::filesystem::exists(path, error)) return loaded;
    auto fail = [&](const std::string& text) {
        base::log_line("app-heartbeat", "ignored unreadable persisted queue: " + text);
        // Drops whatever was parsed so far, so a refused file contributes no samples, user or
        // sequence number.
        loaded.state = PersistedAppHeartbeat{};
        loaded.unusable_file = true;
        return loaded;
    };
    auto text = base::read_file(path);
    if (!text) return fail(path.string() + ": " + text.error());
    auto parsed = parse_persisted(*text);
    if (!parsed) return fail(path.string() + ": " + parsed.error());
    // A file that parses but carries version 2 or higher is refused as well, and is then kept
    // aside like a damaged one.
    if (parsed->version >= 2) return fail("unsupported app heartbeat persistence version " + std::to_string(parsed->version));
    loaded.state = std::move(*parsed);
    return loaded;
}

// Writes the queue, first dealing with a file that could not be read. `MoveAsidePending` leads to
// `Usable` after the rename, or to `WritesBlocked` if the rename fails; from then on saves fail at
// once and the queue lives in memory.
base::Status persist_app_heartbeat(HeartbeatRecorder& recorder, const std::filesystem::path& path) {
    if (recorder.stored_file == StoredFileState::WritesBlocked) {
        return base::fail("the unreadable " + path.filename().string() + " could not be moved aside; not replacing it");
    }
    if (recorder.stored_file == StoredFileState::MoveAsidePending) {
        // Keep what could not be read (a newer version's file, a damaged one) for a
        // later version or a person to recover; the newest such file wins.
        std::error_code error;
        std::filesystem::rename(path, path.string() + kUnreadableSuffix, error);
        // A file that has vanished since loading leaves nothing to preserve, so saving goes on.
        if (error && error != std::errc::no_such_file_or_directory) {
            recorder.stored_file = StoredFileState::WritesBlocked;
            base::log_line("app-heartbeat", "could not move the unreadable persisted queue aside: " + error.message());
            return base::fail("the unreadable " + path.filename().string() +
                              " could not be moved aside; not replacing it: " + error.message());
        }
        // Without this the next save would rename the good file written below over the one just
        // preserved.
        recorder.stored_file = StoredFileState::Usable;
    }
    // The mark and the session id are not copied: both belong to this run, and startup sets new
    // ones. Queued samples carry their own session id.
    PersistedAppHeartbeat state;
    state.daily = recorder.daily;
    state.version = kHeartbeatFileVersion;
    state.pending_samples = recorder.pending_samples;
    state.last_user_id = recorder.user_id;
    state.next_sequence = recorder.next_sequence;
    return base::persist_file_atomically(path, persisted_text(state));
}

// Null when the state is not registered. The pointer borrows from state that the app holds, so it
// must not be kept beyond that.
base::Guarded<HeartbeatRecorder>* recorder_of(const shell::App& app) {
    auto state = app.try_state<HeartbeatState>();
    return state ? &state->recorder : nullptr;
}

// A recorder needs some session id and there is no earlier one to fall back on, so failure is
// fatal here, unlike in `init_app_heartbeat`.
std::shared_ptr<HeartbeatState> new_heartbeat_state(runtime::Instant now) {
    auto id = base::new_uuid_v4();
    if (!id) base::fatal("could not retrieve random bytes for uuid: " + id.error());
    return std::make_shared<HeartbeatState>(new_recorder(*id, now));
}

// Replaces the recorder's provisional content with the saved queue under a new session. If the
// folder cannot be found it logs that and goes on with an empty queue.
void init_app_heartbeat(shell::App& app) {
    LoadedHeartbeat loaded;
    if (auto path = app_heartbeat_path(); !path) {
        base::log_line("app-heartbeat", "ignored unreadable persisted queue: " + path.error());
    } else {
        loaded = load_app_heartbeat(*path);
    }
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return;
    std::size_t pending = 0;
    {
        auto recorder = guarded->lock();
        if (!recorder) {
            base::log_line("app-heartbeat", "recorder lock poisoned during initialization");
            return;
        }
        const auto now = app.runtime().clock().now();
        // The next number must lie above those still queued, even if the saved counter lags. With
        // a saved 3 and queued samples 2 and 7, it goes 3, 3, 8. This has to run before the
        // samples are moved out below.
        std::uint64_t next = std::max<std::uint64_t>(loaded.state.next_sequence, 1);
        for (const auto& sample : loaded.state.pending_samples) next = std::max(next, saturating_increment(sample.sequence));
        auto session = base::new_uuid_v4();
        HeartbeatRecorder fresh;
        fresh.daily = std::move(loaded.state.daily);
        fresh.pending_samples = std::move(loaded.state.pending_samples);
        // Should no new id be available, the one made by `new_heartbeat_state` serves, and it too
        // belongs to this run alone.
        fresh.usage_session_id = session ? *session : (*recorder)->usage_session_id;
        fresh.user_id = std::move(loaded.state.last_user_id);
        // Counting restarts here, so neither the time the program was closed nor the time spent
        // loading becomes usage.
        fresh.last_mark = now;
        fresh.next_sequence = next;
        fresh.stored_file = loaded.unusable_file ? StoredFileState::MoveAsidePending : StoredFileState::Usable;
        **recorder = std::move(fresh);
        pending = (*recorder)->pending_samples.size();
    }
    if (pending > 0) emit_samples_ready(app, pending);
    // Started last, because an earlier tick could save the still empty recorder over the file that
    // was just read.
    start_interval(app);
}

// The clock runs on, and the file is written only when a sample was added.
void record_interval_heartbeat_sample(shell::App& app) {
    run_trigger(app, Trigger{SampleReason::Interval, false, false, false, "recorder lock poisoned during interval",
                             "failed to persist interval sample: "});
}

// Pauses the clock, so a later trigger cannot count time after quitting. The pages hear of the
// sample even if it belongs to today.
void record_quit_heartbeat_sample(shell::App& app) {
    run_trigger(app, Trigger{SampleReason::Quit, true, true, true, "recorder lock poisoned during quit",
                             "failed to persist quit sample: "});
}

// Keeps sleep out of the usage. With the mark at 10:00, sleep at 10:30 records 30 minutes and
// clears the mark; after a resume at 12:00, a sample at 12:05 covers 5 minutes.
void record_power_heartbeat_boundary(shell::App& app, bool resumed) {
    if (!resumed) {
        run_trigger(app, Trigger{SampleReason::SystemSleep, true, false, true,
                                 "recorder lock poisoned during power transition",
                                 "failed to persist power-boundary sample: "});
        return;
    }
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return;
    const auto now = app.runtime().clock().now();
    auto recorder = guarded->lock();
    if (!recorder) {
        base::log_line("app-heartbeat", "recorder lock poisoned during power transition");
        return;
    }
    // A running clock keeps its mark, so a resume without a preceding sleep does not discard time
    // already measured. Nothing is saved, as the mark is not part of the file.
    if (!(*recorder)->last_mark) (*recorder)->last_mark = now;
}

base::Status set_app_heartbeat_user_id(const shell::App& app, std::string_view caller,
                                       const std::optional<std::string>& user_id) {
    // Only the main page knows who is signed in; another window must not split the usage.
    if (caller != "main") return base::fail("set_app_heartbeat_user_id is not available to this window");
    // Absent and blank ids both end up as no user, and " u1 " equals "u1", so such differences do
    // not split the session.
    std::optional<std::string> normalized;
    if (user_id) {
        const auto trimmed = base::trim_unicode_space(*user_id);
        if (!trimmed.empty()) normalized = std::string(trimmed);
    }
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return base::fail(std::string(base::kPoisonedLock));
    const auto now = app.runtime().clock().now();
    const auto captured = runtime::unix_time_ms(app.runtime().clock().wall_now());
    bool added = false;
    std::size_t pending = 0;
    base::Status saved;
    {
        auto recorder = guarded->lock();
        if (!recorder) return base::fail(std::string(base::kPoisonedLock));
        if (normalized != (*recorder)->user_id) {
            // The closing sample still belongs to the old user and session.
            added = record_heartbeat_sample(**recorder, now, captured, SampleReason::IdentityChange);
            // A new session keeps the two users' samples apart. If no id can be drawn the old one
            // stays, and keys remain distinct because the sequence is not reset.
            auto session = base::new_uuid_v4();
            if (session) (*recorder)->usage_session_id = *session;
            (*recorder)->user_id = normalized;
        }
        // Saves even when the id is unchanged, so calling again after a failed save retries it.
        // The new user stays in memory if saving fails; the caller gets the error.
        saved = persist_to_default_path(**recorder);
        pending = (*recorder)->pending_samples.size();
    }
    if (added && pending > 0) emit_samples_ready(app, pending);
    return saved;
}

// First step of a drain; the samples stay queued until `prepare_app_heartbeat_batches` folds them.
// With `settle` the time up to now is closed into a sample first, so the page sees current usage.
base::Result<base::Json> read_app_heartbeat_samples(const shell::App& app, std::string_view caller, bool settle) {
    if (auto allowed = main_only(caller); !allowed) return base::fail(allowed.error());
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return base::fail(std::string(base::kPoisonedLock));
    auto recorder = guarded->lock();
    if (!recorder) return base::fail(std::string(base::kPoisonedLock));
    if (settle) {
        // The copy includes the mark and the sequence number, so after a failed save the
        // unrecorded time is measured again by the next sample.
        const HeartbeatRecorder snapshot = **recorder;
        const auto now = app.runtime().clock().now();
        const auto captured = runtime::unix_time_ms(app.runtime().clock().wall_now());
        record_heartbeat_sample(**recorder, now, captured, SampleReason::Interval);
        if (auto saved = persist_to_default_path(**recorder); !saved) {
            // The save may have moved the old file aside or blocked writing. That happened on
            // disk, so this field must survive the rollback.
            const auto file_state = (*recorder)->stored_file;
            **recorder = snapshot;
            (*recorder)->stored_file = file_state;
            return base::fail(saved.error());
        }
    }
    base::Json samples = base::Json::array();
    for (const auto& sample : (*recorder)->pending_samples) samples.push_back(sample_to_json(sample));
    return samples;
}

// Second step of a drain: folds the returned parts and answers the outstanding batches, including
// earlier ones not yet acknowledged, so an interrupted upload is offered again under the same id.
base::Result<base::Json> prepare_app_heartbeat_batches(const shell::App& app, std::string_view caller,
                                                       std::vector<DayPart> parts, std::string_view today,
                                                       bool flush_current) {
    if (auto allowed = main_only(caller); !allowed) return base::fail(allowed.error());
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return base::fail(std::string(base::kPoisonedLock));
    auto recorder = guarded->lock();
    if (!recorder) return base::fail(std::string(base::kPoisonedLock));
    const HeartbeatRecorder snapshot = **recorder;
    // The builder works on a copy of the queue, which replaces the real one once building has
    // succeeded.
    auto working = (*recorder)->pending_samples;
    if (auto built = build_heartbeat_batches((*recorder)->daily, working, std::move(parts), today, flush_current,
                                             base::new_uuid_v4);
        !built) {
        return base::fail(built.error());
    }
    (*recorder)->pending_samples = std::move(working);
    // Skips the write when a call merely asks again for batches that are already stored.
    const bool changed = (*recorder)->daily != snapshot.daily || (*recorder)->pending_samples != snapshot.pending_samples;
    if (changed) {
        if (auto saved = persist_to_default_path(**recorder); !saved) {
            const auto file_state = (*recorder)->stored_file;
            **recorder = snapshot;
            (*recorder)->stored_file = file_state;
            return base::fail(saved.error());
        }
    }
    base::Json batches = base::Json::array();
    for (const auto& batch : (*recorder)->daily.batches) batches.push_back(batch_to_json(batch));
    return batches;
}

// Last step of a drain. Removing the batch also lets usage held back for the same date and user
// form a new batch at the next preparation.
base::Status acknowledge_app_heartbeat_batch(const shell::App& app, std::string_view caller, std::string_view batch_id) {
    if (auto allowed = main_only(caller); !allowed) return allowed;
    auto* guarded = recorder_of(app);
    if (guarded == nullptr) return base::fail(std::string(base::kPoisonedLock));
    auto recorder = guarded->lock();
    if (!recorder) return base::fail(std::string(base::kPoisonedLock));
    // Copying the daily part is enough, since the queue and the mark are untouched here and
    // `stored_file` keeps whatever the save made of it.
    const DailyHeartbeat before = (*recorder)->daily;
    remove_heartbeat_batch((*recorder)->daily.batches, batch_id);
    // If the removal cannot be saved the batch is put back, so memory does not drop a batch that
    // the file may still hold.
    if (auto saved = persist_to_default_path(**recorder); !saved) {
        (*recorder)->daily = before;
        return saved;
    }
    return base::ok();
}

}  // namespace heartbeat
