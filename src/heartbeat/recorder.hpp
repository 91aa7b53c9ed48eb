#pragma once
#include <memory>
// The usage-time recorder: closes running time into samples that wait in
// app-heartbeat.json until the main page takes them for upload.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/clock.hpp"

namespace shell {
class App;
}

namespace heartbeat {

enum class SampleReason { IdentityChange, Interval, Quit, SystemSleep };

std::string_view sample_reason_word(SampleReason reason);

struct AppHeartbeatSample {
    std::uint64_t captured_at_ms = 0;
    std::uint64_t duration_ms = 0;
    SampleReason reason = SampleReason::Interval;
    std::uint64_t sequence = 0;
    std::string usage_session_id;
    std::optional<std::string> user_id;
};

base::Json sample_to_json(const AppHeartbeatSample& sample);

struct DailyHeartbeat {
    // Kept as the stored records until the daily folding lands with its commands.
    base::Json buckets = base::Json::array();
    base::Json batches = base::Json::array();
};

struct HeartbeatRecorder {
    DailyHeartbeat daily;
    std::vector<AppHeartbeatSample> pending_samples;
    std::string usage_session_id;
    std::optional<std::string> user_id;
    // Start of the running segment; empty while the clock is paused.
    std::optional<runtime::Instant> last_mark;
    std::uint64_t next_sequence = 1;
};

inline constexpr std::uint64_t kIntervalSeconds = 300;
inline constexpr const char* kHeartbeatFileName = "app-heartbeat.json";

// The recorder a new AppState starts with: fresh session id, mark now, sequence 1.
HeartbeatRecorder new_recorder(const std::string& usage_session_id, runtime::Instant now);

// The recorder as the application keeps it (managed state).
struct HeartbeatState {
    explicit HeartbeatState(HeartbeatRecorder initial) : recorder(std::move(initial)) {}
    base::Guarded<HeartbeatRecorder> recorder;
};

// A recorder with a fresh usage session id. Stops the program when the system cannot
// supply random bytes for it.
std::shared_ptr<HeartbeatState> new_heartbeat_state(runtime::Instant now);

// Closes the segment since the mark as one sample (at least 1 ms long) and starts the
// next segment at `now`; with `pause` the clock stops instead. Nothing when paused.
std::optional<AppHeartbeatSample> close_segment(HeartbeatRecorder& recorder, SampleReason reason,
                                                runtime::Instant now, runtime::WallTime wall, bool pause);

// The file's text: pretty JSON, two-space indentation, no newline at the end.
std::string persisted_text(const HeartbeatRecorder& recorder);

// Loads app-heartbeat.json into the recorder of the running program and starts the
// interval timer on the runtime's clock. Logs its own failures.
void init_app_heartbeat(shell::App& app);

// The last sample at quit: recorded with the reason "quit", the clock paused, the
// file saved and the pages told. Logs its own failures.
void record_quit_heartbeat_sample(shell::App& app);

// Sleep and wake: suspending (`resumed` false) closes the running time as a
// "system_sleep" sample and pauses the clock, so the hours asleep never count;
// resuming restarts a paused clock. Logs its own failures.
void record_power_heartbeat_boundary(shell::App& app, bool resumed);

}  // namespace heartbeat
