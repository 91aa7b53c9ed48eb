#pragma once
// The reminders part of the shared state: every account's reminder state as
// reminders-state.json holds it, the account the main page activated, and the
// small run-time state of the due-time timer, the delivery window and the
// reminder tutorial. Every change is made in place under the store's lock, the
// whole state is written through the atomic writer, and a change whose write
// fails is rolled back, so the file and the store never disagree. A change
// costs what it touches plus the one write: no copy of the state is made.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "reminders/records.hpp"
#include "reminders/reminder_time.hpp"

namespace shell {
class App;
}

namespace reminders {

inline constexpr const char* kReminderStateFileName = "reminders-state.json";
inline constexpr std::int64_t kAutoDismissAfterMs = 600'000;

// A pending task of the runtime that ends, without any effect, as soon as its
// handle is dropped or replaced.
class TaskHandle {
public:
    TaskHandle() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
    ~TaskHandle() { cancel(); }
    TaskHandle(TaskHandle&& other) noexcept
        : cancelled_(std::move(other.cancelled_)), cancel_timer_(std::move(other.cancel_timer_)) {}
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            cancelled_ = std::move(other.cancelled_);
            cancel_timer_ = std::move(other.cancel_timer_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;

    // What the task checks before it acts.
    std::shared_ptr<std::atomic<bool>> token() const { return cancelled_; }
    void on_cancel(std::function<void()> cancel_timer) { cancel_timer_ = std::move(cancel_timer); }

private:
    void cancel() {
        if (cancelled_) cancelled_->store(true);
        if (cancel_timer_) std::exchange(cancel_timer_, nullptr)();
    }
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::function<void()> cancel_timer_;
};

struct ActiveAccount {
    std::string account_id;
    std::uint64_t account_epoch = 0;
};

enum class ReminderTutorialPhase : std::uint8_t { Begun = 0, PromptOpened = 1, Scheduled = 2, Delivered = 3 };

struct TutorialPractice {
    std::string id;
    std::optional<std::string> trigger_at;
    ReminderTutorialPhase phase = ReminderTutorialPhase::Begun;
};

struct ReminderStore {
    std::optional<TaskHandle> timer_task;
    std::optional<TaskHandle> tutorial_task;
    std::optional<ActiveAccount> active_account;
    // Why the state file failed to read at start-up; while present the store is
    // unusable for the run and the file is never written.
    std::optional<std::string> load_error;
    std::optional<std::string> ready_artwork_key;
    std::optional<std::string> daily_pet_id;
    std::optional<TutorialPractice> tutorial_practice;
    std::optional<std::string> acknowledged_tutorial_id;
    ReminderStateFile state_file;
};

// The store as the application keeps it (managed state).
struct ReminderState {
    base::Guarded<ReminderStore> store;
    // Whether the last announcement of the reminder window's refresh carried a
    // presentation (or could not be sent); while it did not and nothing is shown,
    // the page's poll has nothing to refresh.
    std::atomic<bool> presentation_announced{true};
};

std::shared_ptr<ReminderState> reminder_state_of(const shell::App& app);

// <roaming data folder>/reminders-state.json, resolved anew for every use.
base::Result<std::filesystem::path> reminder_state_path();

// Reads reminders-state.json into the store at start-up. Only a missing file
// counts as absent: any other failure makes the store unavailable for the run,
// is logged once, and leaves the file untouched. Never fails.
void load_reminder_state(const shell::App& app);

// Writes the whole state in its indented form through the atomic writer.
base::Status write_reminder_state(const std::filesystem::path& path, const ReminderStateFile& file);

// What a change of one account may alter, kept as it was so that a change whose
// write failed can be put back: the reminders named before they change, the
// shown group, the tutorial hand-off, and the lengths of the two lists that
// changes only ever append to.
class AccountRollback {
public:
    explicit AccountRollback(ReminderAccountState& account);
    AccountRollback(const AccountRollback&) = delete;
    AccountRollback& operator=(const AccountRollback&) = delete;

    // Keeps the reminder `id` (or its absence) as it stands now; the first keep of an id counts.
    void keep_reminder(const std::string& id);
    // Puts the account back as it was when this was made.
    void restore();

private:
    ReminderAccountState& account_;
    std::vector<std::pair<std::string, std::optional<Reminder>>> reminders_;
    ReminderDeliveryState delivery_;
    std::optional<TutorialHandoff> tutorial_handoff_;
    std::size_t pending_operations_;
    std::size_t modification_records_;
};

// Writes the store's state after a change of one account; a failed write rolls
// the change back and answers the writer's error.
base::Status write_reminder_state_or_roll_back(const std::filesystem::path& path, const ReminderStateFile& file,
                                               AccountRollback& change);

// The account's state in `accounts`, inserting the empty state when it has none.
ReminderAccountState& insert_reminder_account_state(std::map<std::string, ReminderAccountState>& accounts,
                                                    const std::string& account_id);

// Refuses a call that does not name the active account and its epoch; otherwise
// answers the account's state in the store (inserted empty, in memory, when new).
base::Result<ReminderAccountState*> check_reminder_account(ReminderStore& store, const std::string& account_id,
                                                           std::uint64_t account_epoch);

// What every change of an account's reminders opens with: the state file's place,
// the store locked, and the account's state in it (as `check_reminder_account`
// answers it). The store stays locked while this lives.
struct ReminderAccountChange {
    std::filesystem::path path;
    std::shared_ptr<ReminderState> state;
    base::Guarded<ReminderStore>::Lock store;
    ReminderAccountState* account = nullptr;

    ReminderStore& locked() { return *store; }
};
base::Result<ReminderAccountChange> open_reminder_account_change(const shell::App& app, const std::string& account_id,
                                                                 std::uint64_t account_epoch);

// The next trigger among the active account's reminders later than `threshold`:
// unacknowledged, not already shown at their schedule, with a readable time.
std::optional<ReminderInstant> next_reminder_trigger(const ReminderStore& store, const ReminderInstant& threshold);

// {nextTriggerAt, deliveryVisible} of the active account and the tutorial practice.
base::Json reminder_timing_state(const ReminderStore& store, const ReminderInstant& now);

// True while Ask is available and the workstation is neither locked nor asleep.
bool reminder_delivery_allowed(const shell::App& app);

// The wall clock of the application's runtime as a UTC instant.
ReminderInstant reminder_now(const shell::App& app);

}  // namespace reminders
