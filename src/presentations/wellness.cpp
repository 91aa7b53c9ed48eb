/*
 * Takes a wellness break from its opening to its first seen frame, and closes it when a step does
 * not come in time. Showing starts a new generation in the shared overlay record, releasing allows
 * it on screen, presenting swaps the pet for the overlay, and acknowledging starts the end timer.
 * Window calls are made with the record lock dropped, so presenting, acknowledging and the timeout
 * each take a fence ticket and check it again before they write their result. Whoever bumped the
 * fence last wins, and the slower change gives up.
 */
#include "presentations/wellness.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/app_state.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/visibility.hpp"
#include "presentations/overlay_parts.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/screensaver.hpp"
#include "presentations/wellness_return.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"

namespace presentations {
namespace {

constexpr std::array kWellnessEvents = {"drink-water", "co-breathe", "stretch"};
constexpr std::size_t kWellnessTextLimit = 120;
const std::string kPoisoned(base::kPoisonedLock);

bool valid_identifier(std::string_view value) {
    // all_of is true for an empty range, so an empty value needs its own refusal.
    return !value.empty() && std::all_of(value.begin(), value.end(), base::is_id_character);
}

const char* phase_name(WellnessTimeoutPhase phase) {
    return phase == WellnessTimeoutPhase::Preparation ? "Preparation" : "VisibleFrame";
}

// The step the phase waits for has not happened yet.
bool timeout_pending(const FullscreenOverlayState& s, std::uint64_t g, WellnessTimeoutPhase phase) {
    // Preparation is pending while wellness_presentation_started is false, VisibleFrame while it
    // is true. A Preparation timer that wakes after the overlay was marked started compares true
    // with false and so closes nothing.
    return s.wellness_showing(g) && !s.wellness_presented &&
           s.wellness_presentation_started == (phase == WellnessTimeoutPhase::VisibleFrame);
}

void spawn_wellness_timer(const shell::App& app, std::uint64_t generation, WellnessTimeoutPhase phase) {
    // The timer carries only the generation and the phase and is not cancelled when the step
    // happens; handle_wellness_timeout decides on waking whether the break still waits.
    app.after_on_main(std::chrono::seconds(kWellnessTimeoutSeconds),
                      [generation, phase](shell::App& a) { handle_wellness_timeout(a, generation, phase); });
}

void sync_pet_after_close(const shell::App& app) { (void)pet_window::sync_pet_window_visibility(app); }

const char* visible_frame_log_name(std::string_view outcome) {
    if (outcome == "accepted") return "Accepted";
    if (outcome == "already_acknowledged") return "AlreadyAcknowledged";
    if (outcome == "stale_generation") return "StaleGeneration";
    if (outcome == "not_active") return "NotActive";
    if (outcome == "presentation_not_released") return "PresentationNotReleased";
    if (outcome == "presentation_not_started") return "PresentationNotStarted";
    // The fallthrough stands for "pet_hide_failed". A new outcome needs its own line above, or it
    // is logged under this name.
    return "PetHideFailed";
}

}  // namespace

std::string normalize_wellness_text(std::string_view text, std::string_view fallback) {
    const auto trimmed = base::trim_unicode_space(text);
    if (trimmed.empty()) return std::string(fallback);
    // Broken UTF-8 is repaired before the cut, so the limit applies to the repaired text.
    if (!base::is_valid_utf8(trimmed)) return std::string(base::utf8_prefix(base::utf8_lossy(trimmed), kWellnessTextLimit));
    return std::string(base::utf8_prefix(trimmed, kWellnessTextLimit));
}

base::Result<std::vector<std::string>> read_video_paths(const base::Json& value) {
    if (!value.is_array()) return base::fail(shell::invalid_type(value, "a sequence"));
    std::vector<std::string> paths;
    // One item that text_value refuses fails the whole list. An empty array passes here and is
    // refused later by show_wellness.
    for (const auto& item : value) {
        auto path = shell::text_value(item);
        if (!path) return base::fail(path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

// Answers the generation that the later steps must be given. Arguments, display and windows are
// checked before a new generation begins, so a failure in any of them leaves no half-opened break
// in the record.
base::Result<std::uint64_t> show_wellness(const shell::App& app, const std::string& event_id,
                                          const std::string& pet_id, const std::string& title,
                                          const std::string& description, const std::vector<std::string>& video_paths) {
    if (std::find(kWellnessEvents.begin(), kWellnessEvents.end(), event_id) == kWellnessEvents.end()) {
        return base::fail("invalid wellness event id: " + event_id);
    }
    if (!valid_identifier(pet_id)) return base::fail("Invalid pet id: " + pet_id);
    if (video_paths.empty()) return base::fail("wellness video sequence is empty");
    auto clean_title = normalize_wellness_text(title, kDefaultWellnessTitle);
    auto clean_description = normalize_wellness_text(description, kDefaultWellnessDescription);

    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    // For a seen break that is still leaving, this call takes the desktop overlay writer itself,
    // so it has to come before the lock below. Its failure is logged and does not stop the new
    // break.
    if (auto given_back = give_back_retired_pet(app); !given_back) {
        base::log_line("wellness", "could not give the pet back before a new break: " + given_back.error());
    }
    auto writer = parts->state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(kPoisoned);
    {
        auto record = parts->overlay->state.lock();
        if (!record) return base::fail(kPoisoned);
        // A repeated show joins the wellness break that is already open: it gets that generation,
        // starts no second timer, and its own title, description and videos are dropped. A
        // different kind of overlay refuses the break.
        if ((*record)->is_showing) {
            if (!(*record)->is_wellness()) return base::fail("another fullscreen overlay is already showing");
            const auto current = (*record)->generation;
            // Both locks are given up before the emission.
            record.reset();
            writer.reset();
            emit_screensaver_state(app);
            return current;
        }
    }
    auto pet = app.get_window("pet");
    if (!pet) return base::fail("pet window not found");
    auto monitor = pet_window::select_display_from_pet_geometry(app, *pet);
    // The result holds an optional: this test catches a failed lookup, the next one a lookup that
    // found no display.
    if (!monitor) return base::fail(monitor.error());
    if (!*monitor) return base::fail("no monitor available for wellness window");
    auto overlay_window = app.get_window("screensaver");
    if (!overlay_window) return base::fail("screensaver window not found");
    if (auto prepared = prepare_overlay_window(*overlay_window); !prepared) return base::fail(prepared.error());
    if (auto fitted = fit_window_to_rect(*overlay_window, **monitor, true); !fitted) return base::fail(fitted.error());

    std::uint64_t generation = 0;
    {
        auto record = parts->overlay->state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        // The generation, texts and videos are set under one lock, so a reader of the record
        // cannot see the new break with the previous one's content.
        generation = begin_presentation(s, kModeWellness, unix_now_ms(app));
        s.description = std::move(clean_description);
        s.title = std::move(clean_title);
        s.event_id = event_id;
        s.pet_id = pet_id;
        s.video_paths = video_paths;
    }
    writer.reset();
    emit_screensaver_state(app);
    spawn_wellness_timer(app, generation, WellnessTimeoutPhase::Preparation);
    return generation;
}

// A second release, or one for an old generation, changes and emits nothing and still answers
// null. It neither takes the writer nor bumps the fence, so it does not make a change under way
// lose its ticket.
base::Result<base::Json> release_wellness_presentation(const shell::App& app, std::uint64_t generation) {
    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    bool changed = false;
    {
        auto record = parts->overlay->state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        if (s.wellness_showing(generation) && !s.wellness_presentation_released) {
            s.wellness_presentation_released = true;
            changed = true;
        }
    }
    if (changed) emit_screensaver_state(app);
    return base::Json(nullptr);
}

base::Result<std::string> present_wellness(const shell::App& app, std::uint64_t g) {
    auto overlay_window = app.get_window("screensaver");
    if (!overlay_window) return base::fail("screensaver window not found");
    auto change = open_overlay_change(app, [g](FullscreenOverlayState& s) -> std::optional<std::string> {
        if (s.generation != g) return "stale_generation";
        if (!s.is_showing || !s.is_wellness()) return "not_active";
        // A repeated call after the start lands here; the retired mark decides whether it is
        // answered as already started or as a failed pet hide.
        if (s.wellness_presentation_started || s.wellness_presented) {
            return s.screensaver_pet_retired ? "already_started" : "pet_hide_failed";
        }
        if (!s.wellness_presentation_released) return "presentation_not_released";
        return std::nullopt;
    });
    if (!change) return base::fail(change.error());
    if (change->refusal) return *change->refusal;
    auto& overlay = change->overlay();
    auto& writer = change->writer;
    const std::uint64_t ticket = change->ticket;
    auto pet = app.get_window("pet");
    if (!pet) return std::string("pet_window_missing");
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        // The record was unlocked after the admission, so the ticket and the conditions are
        // checked again. If the ticket is 7 and a timeout has bumped the fence since, the claim
        // fails before either window is touched.
        const bool claim = s.fence == ticket && s.wellness_showing(g) && s.wellness_presentation_released &&
                           !s.wellness_presentation_started && !s.wellness_presented;
        if (!claim) return std::string("fenced");
        // The mark is set before the pet hides and taken back on failure. In the other order there
        // would be a moment with the pet hidden and nothing in the record to say so.
        s.screensaver_pet_retired = true;
    }
    auto take_back_mark = [&] {
        if (auto record = overlay.state.lock()) clear_wellness_pet_retired(**record, g);
    };
    // Kept for the rollbacks below: a pet that was already hidden is not hidden again, and no
    // rollback asks for it back.
    auto visible = pet->is_visible();
    if (!visible) {
        take_back_mark();
        return base::fail(visible.error());
    }
    if (*visible) {
        if (auto hidden = pet->hide(); !hidden) {
            // A failed hide does not say what state the window was left in, so the pet is shown
            // again without taking the focus. The outcome tells the caller whether that worked.
            const bool reshown = static_cast<bool>(pet->show_without_activation());
            take_back_mark();
            base::log_line("wellness", "Pet retirement failed before fullscreen presentation generation=" +
                                           std::to_string(g) + ": " + hidden.error());
            return std::string(reshown ? "pet_hide_failed" : "pet_hide_failed_and_restore_failed");
        }
    }
    if (auto shown = show_overlay_without_focus(*overlay_window); !shown) {
        // When the overlay can be neither shown nor hidden, the record stays as it is: showing but
        // not started. A Preparation timeout that wakes later still finds the step pending and can
        // try to close it.
        if (auto unhidden = overlay_window->hide(); !unhidden) {
            return base::fail("wellness show failed: " + shown.error() + "; fullscreen rollback also failed: " +
                              unhidden.error());
        }
        bool rolled_back = false;
        if (auto record = overlay.state.lock()) {
            auto& s = **record;
            // The rollback closes the record only while this call still holds the latest ticket;
            // otherwise a newer change decides what happens to the break.
            if (s.fence == ticket && s.wellness_showing(g) && !s.wellness_presentation_started && !s.wellness_presented) {
                s.is_showing = false;
                s.ends_at_ms = 0;
                s.wellness_presentation_started = false;
                s.screensaver_pet_retired = false;
                rolled_back = true;
            }
        }
        // The writer is given up first, so the pet, the tray and the page are not updated under
        // it.
        writer.reset();
        if (rolled_back) {
            if (*visible) sync_pet_after_close(app);
            refresh_tray(app);
            emit_screensaver_state(app);
        }
        return base::fail(shown.error());
    }
    bool marked = false;
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        // The window calls ran without the record lock, so a timeout may have bumped the fence
        // meanwhile. Setting the flag ends the Preparation phase and opens the VisibleFrame phase.
        if (s.fence == ticket && s.wellness_showing(g) && s.wellness_presentation_released &&
            !s.wellness_presentation_started && !s.wellness_presented && s.screensaver_pet_retired) {
            s.wellness_presentation_started = true;
            marked = true;
        }
    }
    if (marked) {
        // Focus is asked for only once the start is recorded, and a refusal is just logged: the
        // break counts as started without it.
        if (auto focused = overlay_window->set_focus(); !focused) {
            base::log_line("wellness", "fullscreen shown without focus: " + focused.error());
        }
        emit_screensaver_state(app);
        spawn_wellness_timer(app, g, WellnessTimeoutPhase::VisibleFrame);
        return std::string("accepted");
    }
    // The ticket was lost while the overlay was coming up. If the break is closed, nobody else
    // will take down the overlay just shown, so it is hidden here and the pet may return. If it is
    // still open, the newer change deals with the windows and they are left alone.
    bool closed = false;
    if (auto record = overlay.state.lock()) closed = wellness_generation_closed(**record, g);
    writer.reset();
    if (closed && overlay_window->hide()) {
        // The mark is cleared only after the overlay is really hidden; a failed hide leaves it
        // set.
        if (auto record = overlay.state.lock()) clear_wellness_pet_retired(**record, g);
        if (*visible) sync_pet_after_close(app);
    }
    return std::string("fenced");
}

// Judges the record twice, before and after its own fence bump. The bump defeats a timeout that
// took its ticket earlier and is waiting for the writer: say it holds 7 and the bump makes the
// fence 8, then it finds the mismatch on waking and leaves the seen break open.
base::Result<std::string> acknowledge_wellness_visible_frame(const shell::App& app, std::uint64_t g) {
    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    auto writer = parts->state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(kPoisoned);
    auto record = parts->overlay->state.lock();
    if (!record) return base::fail(kPoisoned);
    {
        auto& s = **record;
        if (s.generation != g) return std::string("stale_generation");
        if (!s.is_showing || !s.is_wellness()) return std::string("not_active");
        if (s.wellness_presented) return std::string("already_acknowledged");
        if (!s.wellness_presentation_released) return std::string("presentation_not_released");
        if (!s.wellness_presentation_started) return std::string("presentation_not_started");
    }
    const auto ticket = bump_fence(**record);
    record.reset();
    auto again = parts->overlay->state.lock();
    if (!again) return base::fail(kPoisoned);
    std::string outcome;
    {
        auto& s = **again;
        // A timeout bumps the fence without holding the writer, so it can slip in between the two
        // record locks. The lost ticket is then answered as "stale_generation" even though g still
        // matches.
        if (s.generation != g || s.fence != ticket) outcome = "stale_generation";
        else if (!s.is_showing || !s.is_wellness()) outcome = "not_active";
        else if (s.wellness_presented) outcome = "already_acknowledged";
        else if (!s.wellness_presentation_released) outcome = "presentation_not_released";
        else if (!s.wellness_presentation_started) outcome = "presentation_not_started";
        else if (!s.screensaver_pet_retired) outcome = "pet_hide_failed";
        else {
            s.wellness_presented = true;
            outcome = "accepted";
        }
    }
    again.reset();
    if (outcome == "accepted") {
        emit_screensaver_state(app);
        // The end timer counts from the acknowledged frame, so time spent on preparing does not
        // shorten the break.
        spawn_fullscreen_end_timer(app, g, kWellnessEndSeconds);
    } else {
        base::log_line("wellness", "ignored visible-frame acknowledgement generation=" + std::to_string(g) +
                                       " outcome=" + visible_frame_log_name(outcome));
    }
    return outcome;
}

void handle_wellness_timeout(shell::App& app, std::uint64_t g, WellnessTimeoutPhase phase) {
    auto parts = overlay_parts(app);
    if (!parts) return;
    auto& overlay = *parts->overlay;
    std::uint64_t ticket = 0;
    {
        auto record = overlay.state.lock();
        if (!record || !timeout_pending(**record, g, phase)) return;
        // The bump comes before the wait for the writer. A present_wellness call that already
        // holds the writer thereby loses its ticket at once and cannot mark the break as started
        // while this timeout waits.
        ticket = bump_fence(**record);
    }
    const std::string where = "generation=" + std::to_string(g) + " phase=" + phase_name(phase);
    auto writer = parts->state->desktop_overlay_writer.lock();
    if (!writer) return;
    {
        auto record = overlay.state.lock();
        if (!record) return;
        // During the wait the page may have made its step, or another change may have taken the
        // fence; either one ends this timeout without a trace in the record.
        if ((*record)->fence != ticket || !timeout_pending(**record, g, phase)) return;
    }
    if (auto overlay_window = app.get_window("screensaver")) {
        // If the overlay will not hide, the record is left open. Closing it would bring the pet
        // back while the overlay still covers the screen.
        if (auto hidden = overlay_window->hide(); !hidden) {
            writer.reset();
            base::log_line("wellness", "presentation timeout could not hide fullscreen " + where + ": " + hidden.error());
            base::log_line("wellness", "presentation timed out " + where);
            return;
        }
    }
    bool closed = false;
    bool pet_was_retired = false;
    {
        auto record = overlay.state.lock();
        if (!record) return;
        auto& s = **record;
        if (s.fence == ticket && timeout_pending(s, g, phase)) {
            // Read before the mark is cleared below, because it decides whether the pet has to
            // come back at all.
            pet_was_retired = s.screensaver_pet_retired;
            s.is_showing = false;
            s.ends_at_ms = 0;
            s.wellness_presentation_started = false;
            s.screensaver_pet_retired = false;
            closed = true;
        }
    }
    writer.reset();
    if (!closed) return;
    refresh_tray(app);
    emit_screensaver_state(app);
    if (pet_was_retired) {
        if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) {
            // Puts the mark back so the return can be tried again: hide_wellness admits a closed,
            // unseen break that still carries it, and give_back_retired_pet looks for it before
            // the next break. The conditions keep the mark off a newer break that may have begun
            // meanwhile.
            if (auto record = overlay.state.lock()) {
                auto& s = **record;
                if (s.generation == g && s.is_wellness() && !s.is_showing && !s.wellness_presented) {
                    s.screensaver_pet_retired = true;
                }
            }
            base::log_line("wellness", "presentation timeout could not restore Pet " + where + ": " + synced.error());
        }
    }
    base::log_line("wellness", "presentation timed out " + where);
}

}  // namespace presentations
