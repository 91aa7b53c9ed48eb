#pragma once
// The usage-time recorder: closes running time into samples that wait in
// app-heartbeat.json until the main page takes them for upload. Triggers: a
// timer every 300 seconds, the first exit request, sleep, a change of user and
// the page's settling read. The timer's sample wakes the page only when its drain
// would send something (a waiting batch, or usage of a day that has ended).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "heartbeat/heartbeat_daily.hpp"
#include "heartbeat/records.hpp"
#include "runtime/clock.hpp"

namespace shell {
class App;
}

namespace heartbeat {

// What became of the state file found at start-up, for the first write of this run.
enum class StoredFileState {
    Usable,
    // Unreadable or written by a newer version: moved aside before anything replaces it.
    MoveAsidePending,
    // Moving it aside failed: this run writes nothing rather than destroy it.
    WritesBlocked,
};

struct HeartbeatRecorder {
    DailyHeartbeat daily;
    std::vector<AppHeartbeatSample> pending_samples;
    std::string usage_session_id;
    std::optional<std::string> user_id;
    // Start of the running segment; empty while the clock is paused.
    std::optional<runtime::Instant> last_mark;
    std::uint64_t next_sequence = 1;
    StoredFileState stored_file = StoredFileState::Usable;
};

inline constexpr std::uint64_t kIntervalSeconds = 300;
inline constexpr const char* kHeartbeatFileName = "app-heartbeat.json";
inline constexpr const char* kUnreadableSuffix = ".unreadable";

// The recorder a new program starts with: fresh session id, mark now, sequence 1.
HeartbeatRecorder new_recorder(const std::string& usage_session_id, runtime::Instant now);

// The recorder as the application keeps it (managed state).
struct HeartbeatState {
    explicit HeartbeatState(HeartbeatRecorder initial) : recorder(std::move(initial)) {}
    base::Guarded<HeartbeatRecorder> recorder;
};

// A recorder with a fresh usage session id. Stops the program when the system cannot
// supply random bytes for it.
std::shared_ptr<HeartbeatState> new_heartbeat_state(runtime::Instant now);

// Closes the segment since the mark as one sample when it lasted at least 1 ms and
// moves the mark to `now`. The mark never moves backwards: a trigger that waited
// for the lock with an earlier reading records nothing and leaves the mark.
// Nothing happens while paused. The caller holds the recorder lock.
bool record_heartbeat_sample(HeartbeatRecorder& recorder, runtime::Instant now, std::uint64_t captured_at_ms,
                             SampleReason reason);

// app-heartbeat.json in the application data folder.
base::Result<std::filesystem::path> app_heartbeat_path();

// The state the file holds (or the empty state, logged, when it cannot be used),
// and whether an unusable file was found there.
struct LoadedHeartbeat {
    PersistedAppHeartbeat state;
    bool unusable_file = false;
};
LoadedHeartbeat load_app_heartbeat(const std::filesystem::path& path);

// Writes the recorder to the file atomically. The caller holds the recorder lock.
base::Status persist_app_heartbeat(HeartbeatRecorder& recorder, const std::filesystem::path& path);

// The recorder of the running program.
base::Guarded<HeartbeatRecorder>* recorder_of(const shell::App& app);

// Loads app-heartbeat.json into the recorder of the running program and starts the
// interval timer on the runtime's clock. Logs its own failures.
void init_app_heartbeat(shell::App& app);

void record_interval_heartbeat_sample(shell::App& app);

// The last sample at quit: recorded with the reason "quit", the clock paused, the
// file saved and the pages told. Logs its own failures.
void record_quit_heartbeat_sample(shell::App& app);

// Sleep and wake: suspending (`resumed` false) closes the running time as a
// "system_sleep" sample and pauses the clock, so the hours asleep never count;
// resuming restarts a paused clock. Logs its own failures.
void record_power_heartbeat_boundary(shell::App& app, bool resumed);

// ---- Page commands (bodies) -------------------------------------------------------
// `caller` is the calling window's label.

base::Status set_app_heartbeat_user_id(const shell::App& app, std::string_view caller,
                                       const std::optional<std::string>& user_id);
base::Result<base::Json> read_app_heartbeat_samples(const shell::App& app, std::string_view caller, bool settle);
base::Result<base::Json> prepare_app_heartbeat_batches(const shell::App& app, std::string_view caller,
                                                       std::vector<DayPart> parts, std::string_view today,
                                                       bool flush_current);
base::Status acknowledge_app_heartbeat_batch(const shell::App& app, std::string_view caller, std::string_view batch_id);

}  // namespace heartbeat
