/*
 * Hides the pet window for a set number of seconds on behalf of one request, and brings it back.
 * Beginning claims a shared slot for the request id, hides the window and starts a timer. Cancel,
 * restore and the timer all release that slot through one function, so whichever comes first ends
 * the absence and a later one finds nothing to release. When the slot changes hands, the main
 * window is told the return time, or null, and the tray is refreshed.
 */
#include "presentations/timed_away.hpp"

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "pet_window/presentation.hpp"
#include "presentations/overlay_parts.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace presentations {
namespace {

constexpr const char* kNotUuid = "skill execution request id must be a UUID";
constexpr const char* kNotOwner = "timed-away Skill request does not own the pet window";

// Checks layout only: 36 characters, dashes at 8, 13, 18 and 23 (groups of 8-4-4-4-12), hex digits
// elsewhere. Version and variant digits are not examined.
bool hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool simple_uuid(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Under the owner lock: the owner equal to `id` is released; another owner is an error.
base::Result<bool> check_timed_away_owner(std::optional<std::string>& owner, const std::string& id) {
    // No owner is not an error: false tells the caller that nothing changed, so a late or repeated
    // release passes quietly.
    if (!owner) return false;
    if (*owner != id) return base::fail(kNotOwner);
    owner.reset();
    return true;
}

// The timer is not withdrawn when a request ends early, so it must ask the slot whether its id
// still counts. False (already released) or an error (another request owns the pet) ends it here
// without touching the window.
void run_timed_away_return_deadline(shell::App& app, const std::string& id) {
    auto released = release_timed_away_slot(timed_away_slot(app), id);
    if (!released || !*released) return;
    // Must follow the release: with the owner cleared, the announced return time becomes null.
    announce_pet_away(app);
    // A failed restore does not stop the event; the outcome travels in the payload as "restored".
    const bool restored = static_cast<bool>(pet_window::request_pet_visibility_restore(app, false, false));
    if (!app.get_window("pet")) return;
    base::Json payload = base::Json::object();
    payload["requestId"] = id;
    payload["restored"] = restored;
    if (auto emitted = app.emit("skills://timed-away-return-due", payload); !emitted) {
        base::log_line("skills", "failed to emit timed-away Return deadline: " + emitted.error());
    }
}

}  // namespace

TimedAwaySkillSlot& timed_away_slot(const shell::App& app) { return *app.state_or_emplace<TimedAwaySkillSlot>(); }

// Gives a time only while a request owns the pet and is not suspended. The owner is copied so that
// each lock is dropped before the next is taken.
std::optional<runtime::WallTime> timed_away_return_time(const shell::App& app) {
    auto& slot = timed_away_slot(app);
    std::optional<std::string> owner;
    {
        auto held = slot.owner_request_id.lock();
        if (!held) return std::nullopt;
        owner = **held;
    }
    if (!owner) return std::nullopt;
    {
        // Lent to a lesson, the pet is on the desktop.
        auto suspended = slot.suspended_request_id.lock();
        if (!suspended || **suspended == owner) return std::nullopt;
    }
    auto time = slot.return_time.lock();
    // Releasing a slot leaves the stored time behind, so the id saved beside it must match the
    // present owner; otherwise an earlier request's time would be reported.
    if (!time || !**time || (**time)->first != *owner) return std::nullopt;
    return (**time)->second;
}

void announce_pet_away(const shell::App& app) {
    base::Json payload = base::Json::object();
    if (auto back = timed_away_return_time(app)) {
        payload["returnsAt"] = std::chrono::duration_cast<std::chrono::milliseconds>(back->time_since_epoch()).count();
    } else {
        payload["returnsAt"] = nullptr;
    }
    if (auto sent = app.emit_to("main", kPetAwayEvent, payload); !sent) {
        base::log_line("skills", "failed to tell the main window that the pet is away: " + sent.error());
    }
    refresh_tray(app);
}

// Accepts the plain 32-digit, hyphenated, braced (36 + 2 = 38) and "urn:uuid:" (9 + 36 = 45)
// forms. The trimmed text comes back as written, not normalized, and ids are compared as text, so
// a caller must keep to one spelling for a request.
base::Result<std::string> parse_skill_request_id(std::string_view text) {
    const auto trimmed = base::trim_unicode_space(text);
    std::string_view core = trimmed;
    if (core.size() == 38 && core.front() == '{' && core.back() == '}') {
        core = core.substr(1, 36);
    } else if (core.size() == 45 && core.substr(0, 9) == "urn:uuid:") {
        core = core.substr(9);
    } else if (simple_uuid(core)) {
        return std::string(trimmed);
    }
    if (!hyphenated_uuid(core)) return base::fail(kNotUuid);
    return std::string(trimmed);
}

// Takes the owner lock before the suspended one and holds both, so the two ids change together. A
// suspended id is released even if a different request owns the pet by now, and that owner is left
// in place.
base::Result<bool> release_timed_away_slot(TimedAwaySkillSlot& slot, const std::string& id) {
    auto owner = slot.owner_request_id.lock();
    if (!owner) return base::fail(std::string(base::kPoisonedLock));
    auto suspended = slot.suspended_request_id.lock();
    if (!suspended) return base::fail(std::string(base::kPoisonedLock));
    if (**suspended == id) {
        (**suspended).reset();
        if (**owner == id) (**owner).reset();
        return true;
    }
    return check_timed_away_owner(**owner, id);
}

base::Result<base::Json> begin_pet_skill_away(const shell::App& app, const shell::Window& caller,
                                              const std::string& request_id, std::uint64_t away_seconds) {
    if (caller.label() != "pet") return base::fail("timed-away Skills can only hide the pet window");
    auto id = parse_skill_request_id(request_id);
    if (!id) return base::fail(id.error());
    if (away_seconds < 1 || away_seconds > kMaxAwaySeconds) {
        return base::fail("timed-away duration must be between 1 and 86400 seconds");
    }
    auto& slot = timed_away_slot(app);
    bool recorded = false;
    {
        // This scope ends the lock before the window is hidden, because the failure path below
        // locks the owner again.
        auto owner = slot.owner_request_id.lock();
        if (!owner) return base::fail(std::string(base::kPoisonedLock));
        if (!**owner) {
            **owner = *id;
            recorded = true;
        } else if (***owner != *id) {
            return base::fail("another timed-away Skill owns the pet window");
        }
    }
    if (auto hidden = caller.hide(); !hidden) {
        if (auto owner = slot.owner_request_id.lock()) (void)check_timed_away_owner(**owner, *id);
        return base::fail(hidden.error());
    }
    // A repeated begin keeps the first call's deadline in force.
    if (recorded) {
        if (auto time = slot.return_time.lock()) {
            **time = std::pair(*id, app.runtime().clock().wall_now() + std::chrono::seconds(away_seconds));
        }
        // The id is copied into the callback, since the caller's string may be gone when the timer
        // fires.
        app.after_on_main(std::chrono::seconds(away_seconds),
                          [id = *id](shell::App& a) { run_timed_away_return_deadline(a, id); });
        announce_pet_away(app);
    }
    return base::Json(nullptr);
}

// Frees the slot without showing the window; the pending timer then finds nothing to release.
base::Result<base::Json> cancel_pet_skill_away(const shell::App& app, const shell::Window& caller,
                                               const std::string& request_id) {
    if (caller.label() != "pet") return base::fail("timed-away Skills can only release the pet window");
    auto id = parse_skill_request_id(request_id);
    if (!id) return base::fail(id.error());
    auto released = release_timed_away_slot(timed_away_slot(app), *id);
    if (!released) return base::fail(released.error());
    if (*released) announce_pet_away(app);
    return base::Json(nullptr);
}

base::Result<base::Json> restore_pet_after_skill_away(const shell::App& app, const shell::Window& caller,
                                                      const std::string& request_id) {
    if (caller.label() != "pet") return base::fail("timed-away Skills can only restore the pet window");
    auto id = parse_skill_request_id(request_id);
    if (!id) return base::fail(id.error());
    auto released = release_timed_away_slot(timed_away_slot(app), *id);
    if (!released) return base::fail(released.error());
    if (*released) announce_pet_away(app);
    // Reached even when nothing was released, so a restore arriving after the deadline still asks
    // for the pet to be shown. Only another owner or a failed lock stops it earlier.
    if (auto restored = pet_window::request_pet_visibility_restore(app, false, false); !restored) {
        return base::fail(restored.error());
    }
    return base::Json(nullptr);
}

}  // namespace presentations
