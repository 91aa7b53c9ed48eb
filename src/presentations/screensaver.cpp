/*
 * Runs the preview in the fullscreen overlay as three steps tied by a generation number: one
 * prepares the hidden window and begins a record, one hides the pet and shows the window, one
 * hides the window and brings the pet back. The overlay record is shared state, locked briefly
 * between window calls, while a separate writer lock is held across those calls. After a window
 * call the record's generation and fence are compared again, and a step that lost its place
 * answers "fenced". A timer ends the presentation through the same path as an explicit end.
 */
#include "presentations/screensaver.hpp"

#include <chrono>
#include <mutex>

#include "assistant/tutorial_runtime.hpp"
#include "base/log.hpp"
#include "core/app_state.hpp"
#include "pet_window/visibility.hpp"
#include "presentations/overlay_parts.hpp"
#include "presentations/overlay_state.hpp"
#include "presentations/wellness_return.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace presentations {
namespace {

const std::string kPoisoned(base::kPoisonedLock);

bool contains(const shell::PhysicalRect& rect, shell::PhysicalPosition point) {
    // The right and bottom edges are outside: a monitor at x 0 with width 1920 holds 1919, while
    // 1920 belongs to a neighbour that starts there. The sums are made in 64 bits so a large
    // position plus a width cannot overflow.
    return point.x >= rect.position.x && point.y >= rect.position.y &&
           std::int64_t(point.x) < rect.position.x + std::int64_t(rect.size.width) &&
           std::int64_t(point.y) < rect.position.y + std::int64_t(rect.size.height);
}

// The monitor a window stands on: the one holding its top-left corner.
std::optional<shell::Monitor> monitor_of(const shell::App& app, const shell::Window& window) {
    auto position = window.outer_position();
    if (!position) return std::nullopt;
    for (const auto& monitor : app.backend().monitors()) {
        if (contains(monitor.bounds, *position)) return monitor;
    }
    // A corner outside the monitors, such as that of a window dragged partly off the left edge,
    // finds none, and the caller goes on to its next choice.
    return std::nullopt;
}

// Under the record's lock, with the generation and ticket of a presentation in progress.
bool screensaver_update_applies(const FullscreenOverlayState& s, std::uint64_t g, std::uint64_t ticket) {
    // The generation tells that it is still the same presentation, the fence that no later change
    // took a ticket. With ticket 12 in hand and a fence of 13, the caller must leave the record
    // alone.
    return s.generation == g && s.fence == ticket && s.preview_showing();
}

// Clears the start mark so the same generation can be presented again instead of being refused as
// "already_started". When the record has moved on, its flags belong to another change and stay as
// they are.
void rollback_screensaver_presentation(FullscreenOverlayState& s, std::uint64_t g, std::uint64_t ticket) {
    if (!screensaver_update_applies(s, g, ticket)) return;
    s.screensaver_presentation_started = false;
    s.screensaver_presented = false;
    s.screensaver_pet_retired = false;
}

}  // namespace

base::Status place_screensaver_window(const shell::App& app, const shell::Window& overlay_window) {
    std::optional<shell::Monitor> monitor;
    // A missing main window, an unreadable position and a corner on no monitor all leave `monitor`
    // empty, so each falls through to the primary one.
    if (auto main = app.get_window("main")) monitor = monitor_of(app, *main);
    if (!monitor) monitor = app.backend().primary_monitor();
    if (!monitor) monitor = monitor_of(app, overlay_window);
    if (!monitor) return base::fail("no monitor available for screensaver window");
    return fit_window_to_rect(overlay_window, *monitor, false);
}

// Leaves the overlay window hidden: the record gets a new generation and is announced, and
// present_screensaver must then be called with that generation to show it.
base::Result<base::Json> preview_screensaver(const shell::App& app) {
    assistant::interrupt_assistant_tutorial(app);
    auto parts = overlay_parts(app);
    if (!parts) return base::fail(parts.error());
    bool break_showing = false;
    // An early look that decides just whether to give the pet back. A break can still start after
    // it, so the same question is asked again below under the writer lock, where the answer
    // refuses the preview.
    if (auto record = parts->overlay->state.lock()) break_showing = (*record)->is_showing && (*record)->is_wellness();
    if (!break_showing) {
        if (auto given_back = give_back_retired_pet(app); !given_back) {
            base::log_line("screensaver", "could not give the pet back before a preview: " + given_back.error());
        }
    }
    // Held from the wellness check until the new generation is in the record, so another change
    // that needs the writer cannot come between the two.
    auto writer = parts->state->desktop_overlay_writer.lock();
    if (!writer) return base::fail(kPoisoned);
    bool retired = false;
    {
        auto record = parts->overlay->state.lock();
        if (!record) return base::fail(kPoisoned);
        if ((*record)->is_showing && (*record)->is_wellness()) return base::fail("wellness fullscreen is already showing");
        // Read before begin_presentation starts the new record, and written back after it. Without
        // this the pet would stay hidden with no mark telling hide_screensaver to restore it.
        retired = (*record)->preview_showing() && (*record)->screensaver_pet_retired;
    }
    auto overlay_window = app.get_window("screensaver");
    if (!overlay_window) return base::fail("screensaver window not found");
    if (auto prepared = prepare_overlay_window(*overlay_window); !prepared) return base::fail(prepared.error());
    if (auto placed = place_screensaver_window(app, *overlay_window); !placed) return base::fail(placed.error());
    auto visible = overlay_window->is_visible();
    if (!visible) return base::fail(visible.error());
    // A preview restarted over one on screen hides the window first, so the new generation also
    // begins hidden and goes through present_screensaver.
    if (*visible) {
        if (auto hidden = overlay_window->hide(); !hidden) return base::fail(hidden.error());
    }
    std::uint64_t generation = 0;
    {
        auto record = parts->overlay->state.lock();
        if (!record) return base::fail(kPoisoned);
        generation = begin_presentation(**record, kModePreview, unix_now_ms(app));
        // A pet a preview before this one retired stays retired under this one.
        (*record)->screensaver_pet_retired = retired;
    }
    writer.reset();
    refresh_tray(app);
    emit_screensaver_state(app);
    spawn_fullscreen_end_timer(app, generation, kPreviewEndSeconds);
    return base::Json(nullptr);
}

// Refusals and lost races come back as plain strings, while an error means a lock or window call
// failed. The pet is hidden and marked retired before the overlay is shown, so each failure after
// that point has to account for the pet.
base::Result<std::string> present_screensaver(const shell::App& app, std::uint64_t g) {
    auto overlay_window = app.get_window("screensaver");
    if (!overlay_window) return base::fail("screensaver window not found");
    auto pet = app.get_window("pet");
    // Checked and claimed in one go under the record: the start mark makes a second call for the
    // same generation answer "already_started" even while the first is still busy with the
    // windows.
    auto change = open_overlay_change(app, [g](FullscreenOverlayState& s) -> std::optional<std::string> {
        if (s.generation != g) return "stale_generation";
        if (!s.is_showing) return "not_active";
        if (s.is_wellness()) return "wrong_mode";
        if (s.screensaver_presentation_started || s.screensaver_presented) return "already_started";
        s.screensaver_presentation_started = true;
        return std::nullopt;
    });
    if (!change) return base::fail(change.error());
    if (change->refusal) return *change->refusal;
    auto& overlay = change->overlay();
    auto& writer = change->writer;
    const std::uint64_t ticket = change->ticket;
    bool retired_here = false;
    if (pet) {
        auto visible = pet->is_visible();
        if (!visible) {
            // Nothing has been hidden yet, so undoing the start mark is enough for another try.
            if (auto record = overlay.state.lock()) rollback_screensaver_presentation(**record, g, ticket);
            return base::fail(visible.error());
        }
        if (*visible) {
            if (auto hidden = pet->hide(); !hidden) {
                const bool reshown = static_cast<bool>(pet->show_without_activation());
                if (auto record = overlay.state.lock()) {
                    // Taken before the rollback and used after it, so the retired mark goes just
                    // onto a record this call still held.
                    const bool applies = screensaver_update_applies(**record, g, ticket);
                    rollback_screensaver_presentation(**record, g, ticket);
                    // A pet neither hidden nor shown again stays marked, so the hide brings it back.
                    if (!reshown && applies) (*record)->screensaver_pet_retired = true;
                }
                base::log_line("screensaver", "Pet retirement failed generation=" + std::to_string(g) + ": " +
                                                  hidden.error());
                return std::string(reshown ? "pet_hide_failed" : "pet_hide_failed_and_restore_failed");
            }
            bool marked = false;
            {
                auto record = overlay.state.lock();
                if (!record) return base::fail(kPoisoned);
                auto& s = **record;
                // The mark follows a successful hide, because hide_screensaver restores the pet on
                // the strength of it. The record is checked again since it was unlocked during the
                // window call.
                if (screensaver_update_applies(s, g, ticket) && s.screensaver_presentation_started) {
                    s.screensaver_pet_retired = true;
                    marked = true;
                }
            }
            // The record changed while the pet was being hidden, so no mark was left for a later
            // hide. The pet's visibility is settled here if the generation is closed, after the
            // writer is released.
            if (!marked) {
                bool closed = false;
                if (auto record = overlay.state.lock()) closed = wellness_generation_closed(**record, g);
                writer.reset();
                if (closed) (void)pet_window::sync_pet_window_visibility(app);
                return std::string("fenced");
            }
            // Tells a pet hidden by this call from one that was already hidden when it began; the
            // failure paths below bring back the former.
            retired_here = true;
        }
    }
    if (auto shown = overlay_window->show(); !shown) {
        if (auto record = overlay.state.lock()) rollback_screensaver_presentation(**record, g, ticket);
        writer.reset();
        if (retired_here) {
            if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) {
                if (auto record = overlay.state.lock()) {
                    auto& s = **record;
                    // The rollback cleared the mark, so a failed restore sets it again and a later
                    // hide retries. The writer is free by now, hence the check that no other call
                    // has presented this generation meanwhile.
                    if (s.generation == g && s.preview_showing() && !s.screensaver_presented) s.screensaver_pet_retired = true;
                }
                return base::fail("screensaver show failed: " + shown.error() + "; Pet restore also failed: " +
                                  synced.error());
            }
        }
        return base::fail("screensaver show failed: " + shown.error());
    }
    bool presented = false;
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        if (screensaver_update_applies(s, g, ticket) && s.screensaver_presentation_started) {
            // The start mark gives way to the presented mark; either one refuses another present
            // of this generation.
            s.screensaver_presentation_started = false;
            s.screensaver_presented = true;
            presented = true;
        }
    }
    if (presented) {
        // The overlay is already on screen and recorded as presented, so a missing focus is logged
        // and the answer stays "accepted".
        if (auto focused = overlay_window->set_focus(); !focused) {
            base::log_line("screensaver", "fullscreen shown without focus generation=" + std::to_string(g) + ": " +
                                              focused.error());
        }
        emit_screensaver_state(app);
        return std::string("accepted");
    }
    bool closed = false;
    if (auto record = overlay.state.lock()) closed = wellness_generation_closed(**record, g);
    // The window was shown for a record that has moved on. It is hidden again just when the
    // generation is closed, because a newer presentation may be using the same window.
    if (closed) (void)overlay_window->hide();
    writer.reset();
    if (closed && retired_here) (void)pet_window::sync_pet_window_visibility(app);
    return std::string("fenced");
}

base::Result<std::string> hide_screensaver(const shell::App& app, std::uint64_t g) {
    auto change = open_overlay_change(app, [g](FullscreenOverlayState& s) -> std::optional<std::string> {
        if (s.generation != g) return "stale_generation";
        if (s.is_wellness()) return "wrong_mode";
        // An ended preview whose pet is still retired is let through. If the first call hid the
        // overlay but could not restore the pet, a second call with the same generation tries the
        // restore again.
        if (!s.is_showing && !s.screensaver_pet_retired) return "already_hidden";
        return std::nullopt;
    });
    if (!change) return base::fail(change.error());
    if (change->refusal) return *change->refusal;
    auto& overlay = change->overlay();
    auto& writer = change->writer;
    const std::uint64_t ticket = change->ticket;
    if (auto overlay_window = app.get_window("screensaver")) {
        // Returning here leaves the record showing, so the hide can be repeated. A missing window
        // is passed over and the record is still cleared.
        if (auto hidden = overlay_window->hide(); !hidden) return base::fail(hidden.error());
    }
    bool needs_restore = false;
    {
        auto record = overlay.state.lock();
        if (!record) return base::fail(kPoisoned);
        auto& s = **record;
        if (s.generation != g || s.fence != ticket || s.is_wellness()) return std::string("fenced");
        // Kept aside before the flags are cleared. They are cleared before the sync because the
        // overlay's fields gate the pet's visibility.
        needs_restore = s.screensaver_pet_retired;
        s.ends_at_ms = 0;
        s.is_showing = false;
        s.screensaver_presentation_started = false;
        s.screensaver_presented = false;
        s.screensaver_pet_retired = false;
    }
    writer.reset();
    if (needs_restore) {
        if (auto synced = pet_window::sync_pet_window_visibility(app); !synced) {
            if (auto record = overlay.state.lock()) {
                auto& s = **record;
                // Restores the mark for a retry, unless a new presentation has begun since the
                // writer was released.
                if (s.generation == g && !s.is_wellness() && !s.is_showing) s.screensaver_pet_retired = true;
            }
            return base::fail(synced.error());
        }
    }
    refresh_tray(app);
    emit_screensaver_state(app);
    return std::string("accepted");
}

void spawn_fullscreen_end_timer(const shell::App& app, std::uint64_t generation, std::uint64_t seconds) {
    app.after_on_main(std::chrono::seconds(seconds), [generation](shell::App& a) {
        auto overlay = a.try_state<FullscreenOverlay>();
        if (!overlay) return;
        bool due = false;
        // A preview of generation 4 restarted after 10 seconds as generation 5 leaves two timers:
        // the first finds 5 and does nothing, the second ends it at 40 seconds. The lock ends with
        // this statement, before end_fullscreen_overlay takes it again.
        if (auto record = overlay->state.lock()) due = (*record)->is_showing && (*record)->generation == generation;
        if (due) (void)end_fullscreen_overlay(a, true, generation);
    });
}

base::Result<std::string> end_fullscreen_overlay(const shell::App& app, bool use_given, std::uint64_t generation) {
    auto overlay = app.try_state<FullscreenOverlay>();
    if (!overlay) return base::fail("the application state is not ready");
    bool wellness = false;
    std::uint64_t current = 0;
    {
        // Mode and generation are read under one lock so they describe the same presentation. A
        // given generation that is out of date is passed on, and hide_screensaver answers
        // "stale_generation" to it.
        auto record = overlay->state.lock();
        if (!record) return base::fail(kPoisoned);
        wellness = (*record)->is_wellness();
        current = (*record)->generation;
    }
    const auto g = use_given ? generation : current;
    return wellness ? hide_wellness(app, g) : hide_screensaver(app, g);
}

}  // namespace presentations
