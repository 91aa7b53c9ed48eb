/*
 * Ends a wellness break and brings the pet back. A break that was never seen is closed at once,
 * overlay first and then the pet. A seen one is only recorded as no longer showing; it stays in a
 * leaving state while the pet appears below the overlay and, after a pause, the overlay goes and
 * the marks are cleared. Callers can ask for that return, and a timer started by hide_wellness
 * runs it in case nobody does. The steps check their fence ticket again after window calls, so a
 * newer change is not overwritten.
 */
#include "presentations/wellness_return.hpp"

#include <chrono>
#include <memory>

#include "core/app_state.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/visibility.hpp"
#include "presentations/overlay_parts.hpp"
#include "presentations/overlay_state.hpp"
#include "shell/app.hpp"

namespace presentations {
namespace {

// The pet window answers its settings snapshot; the return only needs the outcome.
base::Status status_of(const base::Result<core::Settings>& result) {
    if (!result) return base::fail(result.error());
    return base::ok();
}

const std::string kPoisoned(base::kPoisonedLock);

// A seen break of generation g that no longer shows: its pet is on the way back.
bool leaving(const FullscreenOverlayState& s, std::uint64_t g) {
    // Clearing wellness_presented ends this state, so a second restore of the same break finds
    // nothing to do.
    return !s.is_showing && s.is_wellness() && s.wellness_presented && s.generation == g;
}

// A change that goes on only while the break of g is leaving; any other record
// refuses it with no answer of its own.
OverlayAdmission admit_leaving(std::uint64_t g) {
    return [g](FullscreenOverlayState& s) -> std::optional<std::string> {
        if (!leaving(s, g)) return "";
        return std::nullopt;
    };
}

// A new break took the pet meanwhile.
bool wellness_overlay_holds_retired_pet(const FullscreenOverlayState& s) {
    return s.is_showing && s.is_wellness() && s.screensaver_pet_retired;
}

void spawn_wellness_fallback_restore(const shell::App& app, std::uint64_t generation) {
    // The outcome is dropped. If the pet came back earlier, the break is no longer leaving and
    // this restore changes nothing.
    app.after_on_main(std::chrono::seconds(kWellnessFallbackSeconds), [generation](shell::App& a) {
        restore_pet_after_wellness_task(a, generation, [](base::Result<bool>) {});
    });
}

// Phase two of the restore: the overlay goes and the marks are cleared.
base::Result<bool> finish_restore(shell::App& app, std::uint64_t g) {
    // True means the overlay was hidden and the marks cleared here; false means the record has
    // moved on and nothing is left to do for g.
    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    auto writer = parts->state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(kPoisoned);
    auto record = parts->overlay->state.lock();
    if (!record) return base::fail(kPoisoned);
    auto& s = **record;
    if (s.is_showing && s.is_wellness()) {
        // A break opened during the pause keeps its pet hidden.
        const bool retired = s.screensaver_pet_retired;
        record.reset();
        // Phase one has shown the pet, so a new break that already retired it needs it hidden
        // again. A new break that has not been presented yet hides the pet itself when its turn
        // comes.
        if (retired) {
            if (auto pet = app.get_window("pet")) {
                if (auto hidden = pet->hide(); !hidden) return base::fail(hidden.error());
            }
        }
        return false;
    }
    if (!leaving(s, g)) return false;
    const auto ticket = bump_fence(s);
    record.reset();
    auto overlay_window = app.get_window("screensaver");
    if (!overlay_window) return base::fail("screensaver window not found during Wellness restore");
    // On failure the marks stay set, so the break still counts as leaving and a later restore can
    // try again.
    if (auto hidden = overlay_window->hide(); !hidden) return base::fail(hidden.error());
    auto again = parts->overlay->state.lock();
    if (!again) return base::fail(kPoisoned);
    auto& after = **again;
    if (after.fence != ticket || !leaving(after, g)) return false;
    after.wellness_presentation_started = false;
    after.wellness_presented = false;
    after.screensaver_pet_retired = false;
    return true;
}

}  // namespace

// Does nothing while an overlay shows or no pet is marked retired. A closed break that was never
// seen only needs its mark cleared and the pet synced; a seen break gets its whole return here,
// without the pause. Takes the writer itself, so the caller must not hold it.
base::Status give_back_retired_pet(const shell::App& app) {
    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    auto& overlay = *parts->overlay;
    bool leaving_break = false;
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        if (s.is_showing || !s.screensaver_pet_retired) return base::ok();
        leaving_break = s.is_wellness() && s.wellness_presented;
        if (!leaving_break) {
            // A closed presentation whose return failed: the mark only waits for a retry.
            s.screensaver_pet_retired = false;
            // Makes any change that still holds an older ticket give up.
            bump_fence(s);
        }
    }
    if (!leaving_break) return status_of(pet_window::sync_pet_window_visibility(app));
    // A seen break still leaving: finish its return now, as its restore would.
    auto writer = parts->state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(kPoisoned);
    std::uint64_t ticket = 0;
    std::uint64_t g = 0;
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        // The record was unlocked during the wait for the writer, so the break is read afresh; one
        // that was restored meanwhile needs nothing more.
        g = (*record)->generation;
        if (!leaving(**record, g)) return base::ok();
        ticket = bump_fence(**record);
    }
    // The caller holds the desktop overlay writer: the pet shows right below the overlay.
    auto returned = status_of(pet_window::apply_pet_window_presentation(app, true, true));
    // The overlay goes and the marks are cleared even when the pet could not be shown; the caller
    // learns of that failure from the returned status.
    if (auto overlay_window = app.get_window("screensaver")) (void)overlay_window->hide();
    auto record = overlay.state.lock();
    if (!record) return base::fail(kPoisoned);
    if ((*record)->fence == ticket && leaving(**record, g)) {
        (*record)->wellness_presentation_started = false;
        (*record)->wellness_presented = false;
        (*record)->screensaver_pet_retired = false;
    }
    return returned;
}

base::Result<std::string> hide_wellness(const shell::App& app, std::uint64_t g) {
    bool presented = false;
    auto change = open_overlay_change(app, [g, &presented](FullscreenOverlayState& s) -> std::optional<std::string> {
        if (s.generation != g) return "stale_generation";
        if (!s.is_wellness()) return "wrong_mode";
        // A closed, unseen break that still has the retired mark is let through: its pet failed to
        // come back, and this call is the retry. A seen break that is closed is already leaving
        // and needs no second hide.
        if (!s.is_showing && (!s.screensaver_pet_retired || s.wellness_presented)) return "already_hidden";
        presented = s.is_showing && s.wellness_presented;
        return std::nullopt;
    });
    if (!change) return base::fail(change.error());
    if (change->refusal) return *change->refusal;
    auto& overlay = change->overlay();
    auto& writer = change->writer;
    const std::uint64_t ticket = change->ticket;
    // A seen overlay stays up for now, because the pet is to appear below it before it goes.
    if (!presented) {
        if (auto overlay_window = app.get_window("screensaver")) {
            if (auto hidden = overlay_window->hide(); !hidden) return base::fail(hidden.error());
        }
    }
    bool needs_restore = false;
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        // An acknowledgement may have arrived after the admission. The path chosen above would
        // then be the wrong one, so a changed ticket or a changed presented flag stops here.
        if (s.generation != g || s.fence != ticket || !s.is_wellness() || s.wellness_presented != presented) {
            return std::string("fenced");
        }
        // Worked out before the mark is cleared below.
        needs_restore = s.screensaver_pet_retired && !presented;
        s.is_showing = false;
        s.ends_at_ms = 0;
        s.screensaver_presentation_started = false;
        s.screensaver_presented = false;
        // For a seen break these marks are kept: not showing but still presented is what leaving()
        // tests, and the restore depends on it.
        if (!presented) {
            s.wellness_presentation_started = false;
            s.screensaver_pet_retired = false;
        }
    }
    writer.reset();
    if (presented) {
        spawn_wellness_fallback_restore(app, g);
    } else if (needs_restore) {
        if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) {
            if (auto record = overlay.state.lock()) {
                auto& s = **record;
                if (s.generation == g && s.is_wellness() && !s.is_showing && !s.wellness_presented) {
                    // With the mark back in place, another hide_wellness call gets past the
                    // "already_hidden" answer and tries the return again.
                    s.screensaver_pet_retired = true;
                }
            }
            return base::fail(synced.error());
        }
    }
    refresh_tray(app);
    emit_screensaver_state(app);
    return std::string("accepted");
}

// Does only the first half of the return: the pet shows below the overlay, while the overlay and
// the marks are left to the restore. Null is also the answer when the break is not leaving.
base::Result<base::Json> prepare_pet_return_after_wellness(const shell::App& app, std::uint64_t g) {
    auto change = open_overlay_change(app, admit_leaving(g));
    if (!change) return base::fail(change.error());
    if (change->refusal) return base::Json(nullptr);
    auto& overlay = change->overlay();
    const std::uint64_t ticket = change->ticket;
    if (auto presented = pet_window::apply_pet_window_presentation(app, true, true); !presented)
        return base::fail(presented.error());
    bool still = false;
    // An unreadable record leaves this false, the same as a lost ticket.
    if (auto record = overlay.state.lock()) still = (*record)->fence == ticket && leaving(**record, g);
    if (!still) {
        if (auto pet = app.get_window("pet")) {
            bool retaken = false;
            // The pet was just shown, so it is hidden again only if a break now on screen has
            // retired it.
            if (auto record = overlay.state.lock()) retaken = wellness_overlay_holds_retired_pet(**record);
            if (retaken) (void)pet->hide();
        }
    }
    return base::Json(nullptr);
}

void restore_pet_after_wellness(const shell::App& app, std::optional<std::uint64_t> generation, RestoreDone done) {
    auto parts = overlay_parts(app);
    if (!parts) return done(base::fail(parts.error()));
    std::uint64_t g = 0;
    {
        auto record = parts->overlay->state.lock();
        if (!record) return done(base::fail(kPoisoned));
        // Without a generation the current one is taken, so only the state of the break decides.
        // When it is not leaving, done gets false at once and no main-thread step is queued.
        g = generation.value_or((*record)->generation);
        if (!leaving(**record, g)) return done(false);
    }
    restore_pet_after_wellness_task(app, g, std::move(done));
}

// Shows the pet and hides the overlay in two main-thread steps with a pause between them. Each
// path calls done or passes it on, with true only when the second step completed the return.
void restore_pet_after_wellness_task(const shell::App& app, std::uint64_t g, RestoreDone done) {
    // Phase one on the main thread: the pet shows below the overlay.
    app.on_main([g, done = std::move(done)](shell::App& main_app) mutable {
        // Judged again here, since the break may have been restored or replaced while this step
        // was queued.
        auto change = open_overlay_change(main_app, admit_leaving(g));
        if (!change) return done(base::fail(change.error()));
        if (change->refusal) return done(false);
        auto& writer = change->writer;
        const std::uint64_t ticket = change->ticket;
        if (auto presented = pet_window::apply_pet_window_presentation(main_app, true, true); !presented) {
            // Released first, so done does not run while the writer is held.
            writer.reset();
            return done(base::fail(presented.error()));
        }
        bool still = false;
        if (auto record = change->overlay().state.lock()) still = (*record)->fence == ticket && leaving(**record, g);
        writer.reset();
        if (!still) return done(false);
        // The one pause, off the main thread and without the writer: the pet has a
        // moment to draw below the overlay before the overlay goes.
        auto shared_done = std::make_shared<RestoreDone>(std::move(done));
        // The writer was free during the pause, so finish_restore checks everything anew. Behind
        // the shared pointer, copies of this step share one done, and a lambda that is not mutable
        // can still call it.
        main_app.after_on_main(std::chrono::milliseconds(kWellnessRestorePauseMs),
                               [g, shared_done](shell::App& later) { (*shared_done)(finish_restore(later, g)); });
    });
}

}  // namespace presentations
