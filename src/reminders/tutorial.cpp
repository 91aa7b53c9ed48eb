/*
 * Moves one practice reminder through Begun, PromptOpened, Scheduled and Delivered, then clears it
 * and keeps its id as acknowledged. Main begins it, opening the reminder entry advances it, the
 * pet's submit schedules it, a runtime timer delivers it and the reminder window acknowledges it.
 * Each step takes the store lock, checks what it finds there, and leaves the locked block before
 * refreshing windows or emitting events. The hand-off mark works on the account's saved state
 * instead, and the daily pet is a separate value in the same store.
 */
#include "reminders/tutorial.hpp"

#include <chrono>

#include "base/guarded.hpp"
#include "base/uuid.hpp"
#include "main_window/main_window.hpp"
#include "pets/pet_enabled.hpp"
#include "reminders/ask_facing.hpp"
#include "reminders/delivery_window.hpp"
#include "reminders/store.hpp"
#include "reminders/timer.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace reminders {
namespace {

// Must agree with the one second added to trigger_at in deliver_reminder_tutorial_practice, or the
// announced time and the delivery drift apart.
constexpr runtime::Duration kPracticeDelay{1000};

base::Status locked_store_error() { return base::fail(std::string(base::kPoisonedLock)); }

// Checks id and phase again under the lock, because the practice may have been cleared or replaced
// during the delay. A callback that no longer matches changes nothing and emits nothing.
void deliver_practice_when_due(shell::WeakApp weak, std::string tutorial_id,
                               std::shared_ptr<std::atomic<bool>> cancelled) {
    if (cancelled->load()) return;
    auto app = weak.lock();
    if (!app) return;
    auto state = reminder_state_of(app);
    if (!state) return;
    {
        auto store = state->store.lock();
        if (!store) return;
        auto& practice = (*store)->tutorial_practice;
        if (!practice || practice->id != tutorial_id || practice->phase != ReminderTutorialPhase::Scheduled) return;
        practice->phase = ReminderTutorialPhase::Delivered;
        (*store)->tutorial_task.reset();
    }
    schedule_reminder_window_refresh(app);
    emit_reminder_timing(app);
}

}  // namespace

base::Result<std::string> begin_reminder_tutorial(const shell::App& app, const std::string& caller) {
    if (caller != "main") return base::fail("Reminder Tutorial can only start from main");
    if (assistant_tutorial_active(app)) return base::fail("Assistant Tutorial already active");
    // The prompt is accepted only from the pet window, so a failure here ends the start before the
    // store changes.
    if (auto shown = pets::store_pet_shown(app); !shown) return base::fail(shown.error());
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    std::string id;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        // The main page knows this refusal by its text (web/src/main/tutorials/reminderTutorial.ts).
        if (!(*store)->active_account) return base::fail("sign in before starting Reminder Tutorial");
        // A practice in any phase is kept and its id returned, so beginning twice neither restarts
        // it nor loses progress. Only a new one clears the acknowledged id, which would otherwise
        // still match the previous run.
        if (!(*store)->tutorial_practice) {
            auto fresh = base::new_uuid_v4();
            if (!fresh) return base::fail(fresh.error());
            (*store)->tutorial_practice = TutorialPractice{*fresh, std::nullopt, ReminderTutorialPhase::Begun};
            (*store)->acknowledged_tutorial_id.reset();
        }
        id = (*store)->tutorial_practice->id;
    }
    // If hiding fails the practice stays in the store, and the next call finds it and returns the
    // same id.
    if (auto hidden = main_window::hide_main_window(app); !hidden) return base::fail(hidden.error());
    return id;
}

// While a practice exists this only reports it; the main window is shown and the manager event
// sent only without one.
base::Result<base::Json> open_reminder_entry(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != "pet") return base::fail("Reminder can only be opened from main or pet");
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        if (auto& practice = (*store)->tutorial_practice) {
            if (practice->phase == ReminderTutorialPhase::Begun) practice->phase = ReminderTutorialPhase::PromptOpened;
            // The first opening turns Begun into PromptOpened and answers "tutorial", as does a
            // second one before submitting. Once Scheduled or Delivered, the answer is
            // "tutorial-active".
            const bool prompt = practice->phase == ReminderTutorialPhase::PromptOpened;
            return base::Json{{"kind", prompt ? "tutorial" : "tutorial-active"}, {"tutorialId", practice->id}};
        }
    }
    if (auto shown = main_window::show_main_window(app); !shown) return base::fail(shown.error());
    if (auto sent = app.emit_to("main", kOpenManagerEvent, nullptr); !sent) return base::fail(sent.error());
    return base::Json{{"kind", "manager"}, {"tutorialId", nullptr}};
}

// Holds the store lock from the account check through the write, so the account can't change in
// between.
base::Status mark_reminder_tutorial_opened(const shell::App& app, const std::string& caller, const std::string& account_id,
                                           const std::string& run_id) {
    if (caller != "main") return base::fail("Reminder guide belongs to Main");
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    auto store = state->store.lock();
    if (!store) return locked_store_error();
    if (!(*store)->active_account || (*store)->active_account->account_id != account_id) {
        return base::fail("Reminder account changed");
    }
    auto& accounts = (*store)->state_file.accounts;
    auto account = accounts.find(account_id);
    if (account == accounts.end()) return base::ok();
    auto& handoff = account->second.tutorial_handoff;
    // No hand-off, another run or a mark already set counts as success without writing the file
    // again.
    if (!handoff || handoff->run_id != run_id || handoff->opened) return base::ok();
    auto path = reminder_state_path();
    if (!path) return base::fail(path.error());
    // Taken before the flag is set, so that a failed write can undo it.
    AccountRollback change(account->second);
    handoff->opened = true;
    return write_reminder_state_or_roll_back(*path, (*store)->state_file, change);
}

// Adds the window and Assistant Tutorial checks that deliver_reminder_tutorial_practice doesn't
// make itself.
base::Status submit_reminder_tutorial_prompt(const shell::App& app, const std::string& caller,
                                             const std::string& tutorial_id) {
    if (caller != "pet") return base::fail("Reminder Tutorial prompt can only submit from pet");
    if (assistant_tutorial_active(app)) return base::fail("Assistant Tutorial owns this reminder");
    return deliver_reminder_tutorial_practice(app, tutorial_id);
}

base::Status deliver_reminder_tutorial_practice(const shell::App& app, const std::string& tutorial_id) {
    if (!is_uuid(tutorial_id)) return base::fail("tutorialId must be a UUID");
    // Formatted before the phase moves, so a failure leaves the prompt open for another try. At
    // 12:00:00 the announced trigger is 12:00:01.
    auto at = reminder_now(app);
    at.unix_seconds += 1;
    auto trigger_at = format_reminder_time(at);
    if (!trigger_at) return base::fail(trigger_at.error());
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    std::shared_ptr<std::atomic<bool>> token;
    {
        auto store = state->store.lock();
        if (!store) return locked_store_error();
        auto& practice = (*store)->tutorial_practice;
        if (!practice || practice->id != tutorial_id) return base::fail("Reminder Tutorial is no longer active");
        if (practice->phase == ReminderTutorialPhase::Begun) return base::fail("open the Reminder Tutorial prompt first");
        // Already Scheduled or Delivered: a repeated submit succeeds without starting a second
        // timer.
        if (practice->phase != ReminderTutorialPhase::PromptOpened) return base::ok();
        practice->phase = ReminderTutorialPhase::Scheduled;
        practice->trigger_at = *trigger_at;
        // The handle stays in the store while its token goes to the callback, which checks it
        // before delivering.
        TaskHandle handle;
        token = handle.token();
        (*store)->tutorial_task = std::move(handle);
    }
    emit_reminder_timing(app);
    app.runtime().after(kPracticeDelay, [weak = shell::WeakApp(app), id = tutorial_id, token] {
        deliver_practice_when_due(weak, id, token);
    });
    return base::ok();
}

base::Status acknowledge_reminder_tutorial(const shell::App& app, const std::string& caller, const std::string& tutorial_id,
                                           bool defer_window_refresh) {
    if (caller != kReminderWindowLabel) return base::fail("Reminder Tutorial can only be acknowledged from reminder");
    if (!is_uuid(tutorial_id)) return base::fail("tutorialId must be a UUID");
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    {
        auto store = state->store.lock();
        if (!store) return locked_store_error();
        // The first acknowledgement cleared the practice, so a repeat must be recognised before
        // the check below would refuse it. It emits nothing more.
        if ((*store)->acknowledged_tutorial_id == tutorial_id) return base::ok();
        auto& practice = (*store)->tutorial_practice;
        if (!practice || practice->id != tutorial_id || practice->phase != ReminderTutorialPhase::Delivered) {
            return base::fail("Reminder Tutorial delivery is no longer active");
        }
        (*store)->acknowledged_tutorial_id = tutorial_id;
        practice.reset();
    }
    // A caller may put the refresh off, since finish_assistant_tutorial_reminder_exit asks for one
    // after the acknowledgement.
    if (!defer_window_refresh) schedule_reminder_window_refresh(app);
    emit_reminder_timing(app);
    return app.emit(kPracticeCompletedEvent, tutorial_id);
}

base::Result<bool> finish_assistant_tutorial_reminder_exit(const shell::App& app, const std::string& caller,
                                                           const std::string& tutorial_id) {
    if (caller != kReminderWindowLabel) return base::fail("Reminder exit requires reminder window");
    auto state = reminder_state_of(app);
    if (!state) return false;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        // False, not an error, when this id isn't the one last acknowledged, including when none
        // is.
        if ((*store)->acknowledged_tutorial_id != tutorial_id) return false;
    }
    schedule_reminder_window_refresh(app);
    return apply_assistant_tutorial_action(app, tutorial_id, "reminder-exited", "reminder");
}

base::Status set_reminder_daily_pet(const shell::App& app, const std::string& caller, const std::string& pet_id, bool daily) {
    if (caller != "pet") return base::fail("Daily pet state requires pet window");
    auto state = reminder_state_of(app);
    if (!state) return base::ok();
    {
        auto store = state->store.lock();
        if (!store) return locked_store_error();
        // Clearing works only for the pet that is set: after A and then B became daily, a late
        // "not daily" for A leaves B in place.
        if (daily) {
            (*store)->daily_pet_id = pet_id;
        } else if ((*store)->daily_pet_id == pet_id) {
            (*store)->daily_pet_id.reset();
        }
    }
    schedule_reminder_window_refresh(app);
    return base::ok();
}

}  // namespace reminders
