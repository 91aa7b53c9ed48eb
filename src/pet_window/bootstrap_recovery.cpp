/*
 * Decides whether the pet page may be reloaded and does so through a ticket in two calls. Both
 * calls run the same evaluation, which checks that the pet ought to be visible and condenses the
 * relevant state into a fingerprint string. Preparing stores that string with a number, the
 * settings revision and the time; recovering evaluates again and reloads only if all of them still
 * agree. The pending ticket and the consumed mark live in the shared pet window state under one
 * lock. Where the settings revision is needed as well, its lock is taken second in both calls.
 */
#include "pet_window/bootstrap_recovery.hpp"

#include <chrono>
#include <optional>

#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "core/settings_changes.hpp"
#include "pet_window/display_state.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace pet_window {
namespace {

constexpr const char* kOnlyMain = "Only Main can recover Pet bootstrap";
constexpr std::uint64_t kEarliestTicketMs = 15'000;
constexpr std::uint64_t kTicketLifetimeMs = 5'000;

std::string poisoned() { return std::string(base::kPoisonedLock); }

// Tickets and page loads are compared on the runtime's clock, so every time stored for them has to
// come from that same clock.
std::uint64_t now_ms(const shell::App& app) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(app.runtime().clock().now().time_since_epoch()).count());
}

// The fingerprint of everything a ticket depends on, when the pet should be on the
// desktop but its page never started; nothing otherwise.
base::Result<std::optional<std::string>> evaluate_pet_bootstrap(const shell::App& app, const std::string& account_key,
                                                                const std::string& pet_id,
                                                                const std::string& asset_state_id) {
    auto display = pet_display_state(app, pet_id, asset_state_id);
    if (!display) return base::fail(display.error());
    const auto& d = *display;
    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    if (!state || !pet) return base::fail("the application state is not ready");
    const std::optional<std::string> none;
    // The values are compared as JSON, so one of another type, such as null for petEnabled, counts
    // as a mismatch and ends the evaluation. The input_ready flag being set also rules out a
    // reload.
    if (d["petEnabled"] != true || d["hasAvailablePet"] != true || d["windowExists"] != true ||
        d["displayRecoveryActive"] != false || d["wellnessGate"] != "allow" ||
        pet_window_flags(app).input_ready.load()) {
        return none;
    }
    {
        auto readiness = pet->renderer.lock();
        if (!readiness) return base::fail(poisoned());
        // A renderer target being present rules out recovery. The block releases the renderer lock
        // before the peers and the settings are asked.
        if ((*readiness)->target) return none;
    }
    auto timed_away = pet_window_peers(app).timed_away_held(app);
    if (!timed_away) return base::fail(timed_away.error());
    if (*timed_away) return none;
    auto moving_in = is_move_in_suppressed(app);
    if (!moving_in) return base::fail(moving_in.error());
    if (*moving_in || desktop_overlay_holds_pet(*state)) return none;
    auto active = active_pet_id(*state);
    if (!active) return base::fail(active.error());
    // Only this comparison trims the pet id; the fingerprint keeps it as given. " cat" and "cat"
    // can both pass here but give different fingerprints, so both calls must send the same text.
    if (*active != base::trim_unicode_space(pet_id)) return none;
    core::Settings settings;
    {
        auto locked = state->settings.lock();
        if (!locked) return base::fail(poisoned());
        // Copied so that the settings lock is released before the snapshot is taken.
        settings = **locked;
    }
    auto snapshot = core::settings_snapshot(*state);
    if (!snapshot) return base::fail(snapshot.error());
    const auto& uid = (*snapshot)["accountUid"];
    // The caller's key must have this same form: a uid of "42" gives "account:42", and a snapshot
    // without a string uid gives "anonymous".
    const std::string current_key = uid.is_string() ? "account:" + uid.get<std::string>() : "anonymous";
    if (current_key != account_key) return none;
    const base::Json cache = uid.is_string() ? (*snapshot)["userPetCache"] : base::Json(nullptr);
    // A JSON array keeps the parts apart, which plain joining would not: "a" with "bc" and "ab"
    // with "c" stay different. The settings and the pet cache are included in full, so a change in
    // either voids a ticket.
    base::Json fingerprint = base::Json::array({account_key, pet_id, asset_state_id, core::serialize_settings(settings), cache});
    return std::optional<std::string>{fingerprint.dump()};
}

}  // namespace

base::Result<base::Json> prepare_pet_bootstrap_recovery(const shell::App& app, const std::string& caller,
                                                        const std::string& account_key, const std::string& pet_id,
                                                        const std::string& asset_state_id) {
    if (caller != "main") return base::fail(kOnlyMain);
    auto fingerprint = evaluate_pet_bootstrap(app, account_key, pet_id, asset_state_id);
    if (!fingerprint) return base::fail(fingerprint.error());
    const base::Json unavailable = {{"status", "unavailable"}};
    if (!*fingerprint) return unavailable;
    // The evaluation has already failed if either of these was absent, so they are not tested
    // again.
    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    auto ticket = pet->recovery_ticket.lock();
    if (!ticket) return base::fail(poisoned());
    auto& t = **ticket;
    // Once a ticket has been redeemed no further one is issued, whatever the state of the page.
    if (t.consumed) return unavailable;
    const auto now = now_ms(app);
    // With no recorded page load the wait counts as over. For a page loaded at 9,000 ms and asked
    // about at 20,000 ms, 11,000 ms have passed, so the answer is "deferred" with retryAfterMs
    // 4,000.
    const std::uint64_t elapsed = t.pet_page_loaded_at_ms ? now - *t.pet_page_loaded_at_ms : kEarliestTicketMs;
    if (elapsed < kEarliestTicketMs) {
        return base::Json{{"status", "deferred"}, {"retryAfterMs", kEarliestTicketMs - elapsed}};
    }
    auto revision = state->settings_revision.lock();
    if (!revision) return base::fail(poisoned());
    // The number grows with each ticket issued and the new ticket replaces the pending one, so an
    // earlier number can no longer be redeemed. A deferred answer leaves both untouched.
    ++t.counter;
    t.pending = RecoveryTicket{**fingerprint, t.counter, (*revision)->revision, now};
    return base::Json{{"status", "ready"}, {"ticket", t.counter}};
}

base::Result<bool> recover_pet_bootstrap(const shell::App& app, const std::string& caller, std::uint64_t ticket_number,
                                         const std::string& account_key, const std::string& pet_id,
                                         const std::string& asset_state_id) {
    if (caller != "main") return base::fail(kOnlyMain);
    // Evaluated afresh, because the page may have started or the pet may have been hidden since
    // the ticket was issued.
    auto fingerprint = evaluate_pet_bootstrap(app, account_key, pet_id, asset_state_id);
    if (!fingerprint) return base::fail(fingerprint.error());
    if (!*fingerprint) return false;
    auto state = app.try_state<core::AppState>();
    auto pet = pet_window_state(app);
    {
        auto ticket = pet->recovery_ticket.lock();
        if (!ticket) return base::fail(poisoned());
        auto& t = **ticket;
        std::uint64_t current_revision = 0;
        {
            auto revision = state->settings_revision.lock();
            if (!revision) return base::fail(poisoned());
            current_revision = (*revision)->revision;
        }
        // A change of the settings, of the account's pets or a page load since the
        // ticket was issued moved the revision on: the ticket no longer holds.
        const auto& pending = t.pending;
        // The test for a pending ticket comes first because the later terms read through it. An
        // age of exactly 5,000 ms still passes. A failed test returns false and leaves the ticket
        // pending.
        const bool redeemable = pending && !t.consumed && pending->number == ticket_number &&
                                pending->issued_at_revision == current_revision && pending->text == **fingerprint &&
                                now_ms(app) - pending->issued_at_ms <= kTicketLifetimeMs;
        if (!redeemable) return false;
        t.pending.reset();
        // Marked under the same lock as the test, so two calls cannot both redeem the ticket. It
        // happens before the reload, so a missing window or a failed reload uses up the one
        // attempt too.
        t.consumed = true;
    }
    // The ticket lock has been released by now and is not held while the window reloads.
    auto window = app.get_window("pet");
    if (!window) return base::fail("Pet window missing");
    if (auto reloaded = window->reload(); !reloaded) return base::fail(reloaded.error());
    return true;
}

}  // namespace pet_window
