/*
 * Presents a skill lesson on the pet as a chain of short main-thread steps, and later hides the
 * main window for it. present_skill_tutorial validates the request and hands a shared PresentRun
 * to begin_presentation, which raises the generation counter and waits for the tutorial lock. From
 * read_request to emit_presentation each step passes its answer through main_step to the next, and
 * a run ends in finish, by way of fail_back once the pet was taken. Steps that change state first
 * compare the run's context with the present account, pet, main window and generation. The
 * hand-off is a separate path that matches the stored lesson before it hides the main window.
 */
#include "presentations/skill_tutorial_presenter.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/window_placement.hpp"
#include "main_window/main_window.hpp"
#include "media/cache_layout.hpp"
#include "pet_window/placement.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/tutorial_helpers.hpp"
#include "pets/account_pets.hpp"
#include "pets/pet_enabled.hpp"
#include "presentations/pet_window_facing.hpp"
#include "presentations/skill_tutorial.hpp"
#include "presentations/skill_tutorial_geometry.hpp"
#include "presentations/timed_away.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace presentations {
namespace {

std::string poisoned() { return std::string(base::kPoisonedLock); }
constexpr const char* kNotCurrent = "skill tutorial presentation is no longer current";

// Who a running presentation is for; every later step checks it still holds.
struct SkillTutorialContext {
    std::string pet_id;
    // Empty for a signed-out user. It is compared like the other fields, so signing in or out
    // during the presentation makes it stale.
    std::optional<std::string> account_uid;
    std::uint64_t main_presentation_id = 0;
    // Set by begin_presentation, before read_request fills in the other fields.
    std::uint64_t tutorial_generation = 0;
};

struct AccountView {
    std::optional<std::string> uid;
    // The pet on the desktop: the account's active pet, else this computer's own. A
    // lesson needs that pet, not an account: a signed-out user's pet learns too.
    std::string active_pet_id;  // "" when no pet is active
};

// Having no account is not an error: the uid stays empty and the active pet is still looked up.
// The cache lock is released before that lookup.
base::Result<AccountView> signed_in_account(core::AppState& state) {
    AccountView view;
    {
        auto account = state.account_pet_cache.lock();
        if (!account) return base::fail(poisoned());
        if (**account) view.uid = (**account)->uid;
    }
    auto active = pets::current_active_pet_id(state);
    if (!active) return base::fail(active.error());
    view.active_pet_id = *active;
    return view;
}

// A missing window and a failed visibility query both count as not visible.
bool window_visible(const shell::App& app, std::string_view label) {
    auto window = app.get_window(label);
    if (!window) return false;
    auto visible = window->is_visible();
    return visible && *visible;
}

base::Status check_skill_tutorial_current(const shell::App& app, core::AppState& state,
                                          const SkillTutorialContext& context) {
    auto account = signed_in_account(state);
    if (!account) return base::fail(account.error());
    // All five conditions must hold. A run with generation 7 is stale as soon as a newer request
    // raises the counter to 8, and hiding the main window makes it stale as well.
    const bool current = context.tutorial_generation == pet_tutorial_presentation(app).generation_counter.load() &&
                         context.main_presentation_id == main_window::main_window_presentation_id() &&
                         window_visible(app, "main") && context.account_uid == account->uid &&
                         context.pet_id == account->active_pet_id;
    if (!current) return base::fail(kNotCurrent);
    return base::ok();
}

// The freshness check and the pet window's own gate, which every step passes first.
base::Status step_gate(const shell::App& app, core::AppState& state, const SkillTutorialContext& context) {
    // Freshness is tested first, so an outdated request is told it is no longer current, whatever
    // state the pet window is in.
    if (auto fresh = check_skill_tutorial_current(app, state, context); !fresh) return fresh;
    return pet_window::ensure_pet_window_unsuppressed(app);
}

base::Result<std::optional<DesktopPoint>> skill_tutorial_anchor_point(const std::optional<SkillTutorialAnchor>& anchor,
                                                                     const shell::Window& main) {
    // Having no anchor is a success with an empty point; choose_target_display then goes by the
    // main window's own monitor.
    if (!anchor) return std::optional<DesktopPoint>{};
    auto visible = main.is_visible();
    if (!visible) return base::fail(visible.error());
    if (!*visible) return base::fail("main window is not visible for skill tutorial");
    shell::PhysicalPosition origin;
    shell::PhysicalSize size;
    // The anchor is measured inside the page, so the content frame is the preferred base. Without
    // one, the outer position and the inner size are used.
    if (auto frame = main.content_frame()) {
        origin = frame->position;
        size = frame->size;
    } else {
        auto outer = main.outer_position();
        if (!outer) return base::fail(outer.error());
        auto inner = main.inner_size();
        if (!inner) return base::fail(inner.error());
        origin = *outer;
        size = *inner;
    }
    // A scale of 1.0 leaves the point in the physical pixels of the origin and size, the unit in
    // which the monitor bounds are searched.
    auto point = validate_skill_tutorial_anchor(*anchor, origin, size, 1.0);
    if (!point) return base::fail(point.error());
    return std::optional<DesktopPoint>(*point);
}

base::Result<SkillTutorialTargetDisplay> choose_target_display(const shell::App& app, const shell::Window& main,
                                                              const std::optional<DesktopPoint>& point) {
    const auto monitors = app.backend().monitors();
    if (point) {
        auto found = find_monitor_containing_point(monitors, *point);
        // A button point that lies on no monitor is an error; the fallbacks below serve requests
        // without a point.
        if (!found) return base::fail("skill tutorial button monitor not found");
        return *found;
    }
    std::optional<shell::Monitor> current;
    auto outer = main.outer_position();
    if (!outer) return base::fail(outer.error());
    auto size = main.outer_size();
    if (!size) return base::fail(size.error());
    // The monitor under the main window comes first and the primary monitor second. Neither result
    // carries a button point, so the placement later runs without a stage centre.
    if (auto index = core::monitor_under_window(monitors, shell::PhysicalRect{*outer, *size})) {
        current = monitors[*index];
    }
    const auto primary = app.backend().primary_monitor();
    if (current) return SkillTutorialTargetDisplay{*current, std::nullopt};
    if (primary) return SkillTutorialTargetDisplay{*primary, std::nullopt};
    return base::fail("main monitor not found for skill tutorial");
}

base::Json position_json(shell::PhysicalPosition p) { return base::Json{{"x", p.x}, {"y", p.y}}; }
base::Json size_json(shell::PhysicalSize s) { return base::Json{{"height", s.height}, {"width", s.width}}; }

// The record sent to the pet page and answered to the main page; keys in their fixed order.
base::Json presentation_json(const std::string& correlation_id, const std::string& pet_id, const std::string& skill_id,
                             const std::optional<std::string>& cancelled, const shell::Monitor& target,
                             shell::PhysicalPosition main_position, shell::PhysicalSize main_size, bool main_focused,
                             bool same_monitor, bool show_hint) {
    // Scales below 1 become 1, and so does NaN, because its comparison is false. Infinity passes
    // this test and is written as null further down, as JSON has no number for it.
    const double scale = target.scale_factor >= 1.0 ? target.scale_factor : 1.0;
    base::Json out = base::Json::object();
    out["cancelledTimedAwayRequestId"] = cancelled ? base::Json(*cancelled) : base::Json(nullptr);
    out["correlationId"] = correlation_id;
    out["mainWindow"] = base::Json{{"focused", main_focused},
                                   {"moved", false},
                                   {"position", position_json(main_position)},
                                   {"size", size_json(main_size)}};
    out["petId"] = pet_id;
    // This can be a constant because choose_target has already refused a pet window that is not
    // visible.
    out["petWindowVisible"] = true;
    out["sameMonitor"] = same_monitor;
    out["showHint"] = show_hint;
    out["skillId"] = skill_id;
    out["targetMonitor"] = base::Json{{"position", position_json(target.work_area.position)},
                                      {"scaleFactor", std::isfinite(scale) ? base::Json(scale) : base::Json(nullptr)},
                                      {"size", size_json(target.work_area.size)}};
    out["tutorialVersion"] = kSkillTutorialVersion;
    return out;
}

struct PresentRequest {
    std::string pet_id;
    std::string skill_id;
    std::string correlation_id;
    bool show_hint = true;
    std::optional<SkillTutorialAnchor> anchor;
};

// One presentation on its way: the request, what its steps found so far, the
// tutorial lock once it holds it, and who waits for the answer.
struct PresentRun {
    // Held weakly, so a run that is still waiting does not keep the application alive; each step
    // locks it anew.
    shell::WeakApp app;
    PresentRequest request;
    PresentationDone done;
    // Empty until begin_presentation's wait ends. A run may finish before that, and then releases
    // a guard that holds nothing.
    runtime::AsyncLock::Guard lock;
    SkillTutorialContext context;
    std::optional<DesktopPoint> point;
    // The timed-away skill the presentation took the pet from, to hand back on failure.
    std::optional<std::string> suspended;
    std::optional<SkillTutorialTargetDisplay> target;
    // Written by move_pet and judged by recheck_after_move, so a failed move alone does not end
    // the run at once.
    std::optional<std::string> move_error;
    base::Json presentation;
};
using Run = std::shared_ptr<PresentRun>;

// The lock goes first, so the next request may start as this one answers.
void finish(const Run& run, base::Result<base::Json> outcome) {
    run->lock.release();
    run->done(std::move(outcome));
}

// Runs `work` on the main thread and hands its answer to `then` on the runtime. Each
// step is a turn of its own, so a newer request's steps can come in between and make
// this one stale.
template <class Work, class Then>
void main_step(const Run& run, Work work, Then then) {
    auto app = run->app.lock();
    if (!app) return finish(run, base::fail("channel closed"));
    // The closure shares ownership of the run, which therefore lives as long as some step or
    // answer still refers to it.
    const bool posted = app.run_on_main_thread([run, work = std::move(work), then = std::move(then)]() mutable {
        // The application may have ended between posting and running, so it is locked again here.
        auto live = run->app.lock();
        if (!live) return finish(run, base::fail("channel closed"));
        auto answer = work(live);
        live.runtime().spawn([run, then = std::move(then), answer = std::move(answer)]() mutable {
            then(run, std::move(answer));
        });
    });
    if (!posted) finish(run, base::fail("the main loop has ended"));
}

// A step that changes window or presentation state first checks that the request is
// still the newest, then that the pet window is free.
base::Status fresh_step_gate(shell::App& app, const SkillTutorialContext& context, bool pet_window_check) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    // take_pet is the step that passes false. It comes before the pet is taken, and it closes the
    // earlier lesson through apply_pet_tutorial_geometry, which makes its own claim on the pet
    // geometry.
    if (!pet_window_check) return check_skill_tutorial_current(app, *state, context);
    return step_gate(app, *state, context);
}

// A failure once the pet was taken: the pet goes back to the timed-away skill it was
// taken from, and from the hint's own step on the hint is released too.
void fail_back(const Run& run, std::string error, bool release_hint = false) {
    auto app = run->app.lock();
    auto undo = [run, release_hint](shell::App& a) {
        // Without a suspended request there was no timed-away skill to return to, and this part is
        // skipped.
        if (run->suspended) set_skill_tutorial_presentation(a, *run->suspended);
        // When emitting fails for a request without a hint, no geometry is open under this id, and
        // this call gives the lent place back itself.
        if (release_hint) (void)skill_tutorial_presentation_state(a, run->request.correlation_id);
        // The place the lesson was lent goes back with it (a hint still open gives it
        // back when its geometry closes).
        if (!release_hint) (void)pet_window::give_back_lent_pet_place(a, run->request.correlation_id);
    };
    // The undo and the answer share one main-thread turn. The tutorial lock is released in finish,
    // so the next request cannot start its steps before the undo is done.
    if (app && app.run_on_main_thread([run, undo, error]() mutable {
            if (auto live = run->app.lock()) undo(live);
            finish(run, base::fail(std::move(error)));
        })) {
        return;
    }
    // Reached when there is no application or main loop left to undo anything on. The closure took
    // its own copy of the error, so the text is still here for the caller.
    finish(run, base::fail(std::move(error)));
}

// Each step names its successor, which is defined further down, so these declarations are needed.
// The steps run in the reverse of this list, from take_pet to emit_presentation; open_hint is
// passed over when no hint is wanted.
void emit_presentation(const Run& run);
void open_hint(const Run& run);
void measure_presentation(const Run& run);
void recheck_after_move(const Run& run);
void move_pet(const Run& run);
void choose_target(const Run& run);
void enable_pet(const Run& run);
void check_pet_available(const Run& run);
void take_pet(const Run& run);

// Who the presentation is for, the anchor's desktop point, and the refusals that
// change nothing yet: another active pet, a button of an older main presentation.
void read_request(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            auto state = app.try_state<core::AppState>();
            if (!state) return base::fail("the application state is not ready");
            const auto& request = run->request;
            auto account = signed_in_account(*state);
            if (!account) return base::fail(account.error());
            // The pet shown on the desktop has to be the requested one; the lesson does not switch
            // pets.
            if (request.pet_id != account->active_pet_id) {
                return base::fail("skill tutorial pet is not the active desktop pet");
            }
            const std::uint64_t main_id = main_window::main_window_presentation_id();
            // The anchor's id is optional, and an empty one is unequal to every number. An anchor
            // sent without an id is therefore refused as stale too.
            if (request.anchor && request.anchor->main_presentation_id != main_id) {
                return base::fail("skill tutorial button belongs to a stale main presentation");
            }
            if (request.anchor) {
                auto main = app.get_window("main");
                if (!main) return base::fail("main window not found");
                auto anchored = skill_tutorial_anchor_point(request.anchor, *main);
                if (!anchored) return base::fail(anchored.error());
                run->point = *anchored;
            }
            // The context is filled in after the refusals. Later steps compare against these
            // values, so they must be the ones this request was accepted with.
            run->context.pet_id = request.pet_id;
            run->context.account_uid = account->uid;
            run->context.main_presentation_id = main_id;
            return base::ok();
        },
        [](const Run& r, base::Status read) {
            // Nothing has been taken yet, so a plain finish is enough and there is nothing to hand
            // back.
            if (!read) return finish(r, base::fail(read.error()));
            take_pet(r);
        });
}

// Any earlier lesson's geometry closes and a timed-away skill lets go of the pet.
void take_pet(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Result<std::optional<std::string>> {
            if (auto fresh = fresh_step_gate(app, run->context, false); !fresh) return base::fail(fresh.error());
            // Passing no id closes whichever lesson is open, and through that also gives back its
            // place and brings back a main window that had stepped aside for it.
            if (auto reset = apply_pet_tutorial_geometry(app, false, std::nullopt); !reset) {
                return base::fail(reset.error());
            }
            return take_over_timed_away_hold(app);
        },
        [](const Run& r, base::Result<std::optional<std::string>> taken) {
            // The suspended request is not recorded yet at this point, so the failure goes
            // straight to finish.
            if (!taken) return finish(r, base::fail(taken.error()));
            // From here on the run may owe the pet to a timed-away skill, which is why the later
            // steps fail through fail_back.
            r->suspended = *taken;
            check_pet_available(r);
        });
}

void check_pet_available(const Run& run) {
    // A turn of its own after the take-over, with the pet window's gate included for the first
    // time. A refusal here already has to hand the pet back.
    main_step(
        run, [run](shell::App& app) { return fresh_step_gate(app, run->context, true); },
        [](const Run& r, base::Status available) {
            if (!available) return fail_back(r, available.error());
            enable_pet(r);
        });
}

void enable_pet(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            // The gate is passed again although the step before just did so, because a newer
            // request may have raised the generation between the two turns.
            if (auto gate = fresh_step_gate(app, run->context, true); !gate) return gate;
            // The setting is switched on before choose_target, which refuses a pet window that is
            // not visible.
            if (auto enabled = pets::enable_pet_setting(app); !enabled) return base::fail(enabled.error());
            return base::ok();
        },
        [](const Run& r, base::Status enabled) {
            if (!enabled) return fail_back(r, enabled.error());
            choose_target(r);
        });
}

// The pet must be on screen, and the hint goes to the monitor of the Skill button.
void choose_target(const Run& run) {
    // This step reads and changes no window, so it has no freshness gate; move_pet checks again
    // before it acts on the result.
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            auto pet = app.get_window("pet");
            if (!pet) return base::fail("pet window not found");
            auto pet_visible = pet->is_visible();
            if (!pet_visible) return base::fail(pet_visible.error());
            if (!*pet_visible) return base::fail("pet window is not visible for skill tutorial");
            auto main = app.get_window("main");
            if (!main) return base::fail("main window not found");
            // The point was computed in read_request. The button's monitor is therefore the one at
            // the time of the request, even if the main window has moved since.
            auto target = choose_target_display(app, *main, run->point);
            if (!target) return base::fail(target.error());
            run->target = *target;
            return base::ok();
        },
        [](const Run& r, base::Status chosen) {
            if (!chosen) return fail_back(r, chosen.error());
            move_pet(r);
        });
}

// A failed move is kept: whether it matters depends on the button point.
void move_pet(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            if (auto gate = fresh_step_gate(app, run->context, true); !gate) return gate;
            auto pet = app.get_window("pet");
            if (!pet) return base::fail("pet window not found");
            // The answer false, for a pet that already stands right, is a success here; just an
            // error counts as a failed move.
            auto placed = place_pet_for_skill_tutorial(app, *pet, run->target->monitor, run->target->button_point,
                                                       run->request.correlation_id);
            if (!placed) return base::fail(placed.error());
            return base::ok();
        },
        [](const Run& r, base::Status moved) {
            // A refusal by the gate lands here as well. The next step runs the same gate, so a
            // stale request is still stopped there.
            if (!moved) r->move_error = moved.error();
            recheck_after_move(r);
        });
}

void recheck_after_move(const Run& run) {
    main_step(
        run, [run](shell::App& app) { return fresh_step_gate(app, run->context, true); },
        [](const Run& r, base::Status available) {
            // Checked before the move error, so an outdated run reports that it is no longer
            // current and not that the move failed.
            if (!available) return fail_back(r, available.error());
            if (r->move_error) {
                // With a button point the pet was meant to stand at that button, so a failed move
                // ends the lesson. Without one the lesson can run where the pet already is, and
                // the error is just logged.
                if (r->target->button_point) return fail_back(r, *r->move_error);
                base::log_line("skills:tutorial",
                               "Pet monitor handoff failed; continuing with visible Pet: " + *r->move_error);
            }
            measure_presentation(r);
        });
}

// The record the pet page shows and the main page checks.
void measure_presentation(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            auto pet = app.get_window("pet");
            if (!pet) return base::fail("pet window not found");
            auto main = app.get_window("main");
            if (!main) return base::fail("main window not found");
            const auto& target = run->target->monitor;
            // Stays false when the pet's display is unknown or cannot be read. It is also false
            // when a tolerated failed move left the pet on another monitor.
            bool same_monitor = false;
            if (auto display = pet_window::select_display_from_pet_geometry(app, *pet); display && *display) {
                same_monitor = (*display)->work_area == target.work_area;
            }
            auto main_position = main->outer_position();
            if (!main_position) return base::fail(main_position.error());
            auto main_size = main->outer_size();
            if (!main_size) return base::fail(main_size.error());
            auto focused = main->is_focused();
            if (!focused) return base::fail(focused.error());
            const auto& request = run->request;
            // The record is kept in the run because it is used twice: it is sent to the pet page
            // and then returned to the caller.
            run->presentation =
                presentation_json(request.correlation_id, request.pet_id, request.skill_id, run->suspended, target,
                                  *main_position, *main_size, *focused, same_monitor, request.show_hint);
            return base::ok();
        },
        [](const Run& r, base::Status measured) {
            if (!measured) return fail_back(r, measured.error());
            // A request without a hint leaves the tutorial geometry closed and goes straight to
            // telling the pet page.
            if (r->request.show_hint) return open_hint(r);
            emit_presentation(r);
        });
}

// The pet's tutorial geometry opens for this lesson, bound to the request's identity
// so that the later hand-off can tell it is still the same lesson.
void open_hint(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            if (auto gate = fresh_step_gate(app, run->context, true); !gate) return gate;
            const auto& id = run->request.correlation_id;
            // Opening stores a new presentation without hand-off data. The data is added below,
            // under a lock taken afresh.
            if (auto opened = apply_pet_tutorial_geometry(app, true, id); !opened) return base::fail(opened.error());
            auto current = pet_tutorial_presentation(app).current.lock();
            if (!current) return base::fail(poisoned());
            // The lock was free for a moment after the opening, so the id is compared before the
            // hand-off is attached. Until it is attached, the lesson cannot be matched by a
            // hand-off request.
            if (**current && (**current)->correlation_id == id) {
                const auto& c = run->context;
                (**current)->handoff = SkillTutorialHandoff{c.pet_id, c.account_uid, c.main_presentation_id,
                                                            c.tutorial_generation, false};
            }
            return base::ok();
        },
        [](const Run& r, base::Status opened) {
            // The geometry may already be open when this step fails, so the hint is released along
            // with the rest.
            if (!opened) return fail_back(r, opened.error(), true);
            emit_presentation(r);
        });
}

void emit_presentation(const Run& run) {
    main_step(
        run,
        [run](shell::App& app) -> base::Status {
            // The last check before the pet page hears of the lesson; a run overtaken by now is
            // undone instead of being shown.
            if (auto gate = fresh_step_gate(app, run->context, true); !gate) return gate;
            return app.emit_to("pet", "skills://tutorial", run->presentation);
        },
        [](const Run& r, base::Status emitted) {
            if (!emitted) return fail_back(r, emitted.error(), true);
            auto app = r->app.lock();
            if (!app) return finish(r, base::fail("channel closed"));
            // The lesson has started, so the timed-away request it replaced is dropped and will
            // not be resumed from this slot.
            forget_suspended_timed_away_request(app, r->suspended);
            // The follow-up timers end an open hint. Without a hint there is no stored
            // presentation for them to find.
            if (r->request.show_hint) schedule_skill_tutorial_followups(app, r->request.correlation_id);
            finish(r, r->presentation);
        });
}

// The request raises the generation before it waits for its turn, so a newer one
// makes every older one stale at its next step.
void begin_presentation(const Run& run) {
    main_step(
        run,
        [](shell::App& app) -> base::Result<std::uint64_t> {
            // fetch_add returns the old value, so one is added to get this run's own number: a
            // counter at 4 becomes 5 and the run gets 5.
            return pet_tutorial_presentation(app).generation_counter.fetch_add(1) + 1;
        },
        [](const Run& r, base::Result<std::uint64_t> generation) {
            if (!generation) return finish(r, base::fail(generation.error()));
            r->context.tutorial_generation = *generation;
            auto app = r->app.lock();
            if (!app) return finish(r, base::fail("channel closed"));
            // The lock may come from another request's last step on any thread; the
            // steps go on from a task of their own.
            pet_tutorial_presentation(app).skill_tutorial_lock.acquire([r](runtime::AsyncLock::Guard guard) {
                // The guard is stored before anything can fail, so that finish releases it on
                // every way out from here.
                r->lock = std::move(guard);
                auto live = r->app.lock();
                if (!live) return finish(r, base::fail("channel closed"));
                live.runtime().spawn([r] { read_request(r); });
            });
        });
}

// Clears `main_hidden` again when the lock is free and the lesson is still this hand-off's.
void reset_main_hidden(const shell::App& app, const std::string& correlation_id, std::optional<std::uint64_t> main_id,
                       std::uint64_t generation) {
    // A busy lock is not waited for; the mark then stays as it is.
    auto current = pet_tutorial_presentation(app).current.try_lock();
    if (!current || !**current) return;
    auto& presentation = ***current;
    // The lesson may have been closed or replaced since the mark was set. Id, generation and, when
    // given, the main presentation must match, so that another lesson's mark is left alone.
    if (presentation.correlation_id != correlation_id || !presentation.handoff) return;
    if (presentation.handoff->tutorial_generation != generation) return;
    if (main_id && presentation.handoff->main_presentation_id != *main_id) return;
    presentation.handoff->main_hidden = false;
}

base::Result<bool> hide_main_for_skill_tutorial_handoff(const shell::App& app, const std::string& correlation_id,
                                                        const std::string& pet_id) {
    auto state = app.try_state<core::AppState>();
    if (!state) return base::fail("the application state is not ready");
    auto account = signed_in_account(*state);
    if (!account) return base::fail(account.error());
    pet_window::PetTutorialHandoffRequest request;
    request.correlation_id = correlation_id;
    request.pet_id = pet_id;
    request.active_pet_id = account->active_pet_id;
    request.account_uid = account->uid;
    request.pet_window_visible = window_visible(app, "pet");
    request.main_window_visible = window_visible(app, "main");
    request.main_window_presentation_id = main_window::main_window_presentation_id();
    request.skill_tutorial_generation = pet_tutorial_presentation(app).generation_counter.load();
    // Both numbers are kept from the same snapshot as the request, for the generation check after
    // the lock and for finding the right hand-off if the mark has to be taken back.
    const auto m = request.main_window_presentation_id;
    const auto g = request.skill_tutorial_generation;
    {
        auto& guarded = pet_tutorial_presentation(app).current;
        // The main thread does not wait for this lock. A busy lock fails the hand-off with an
        // error of its own, apart from a poisoned one.
        auto current = guarded.try_lock();
        if (!current) {
            if (guarded.is_poisoned()) return base::fail(poisoned());
            return base::fail("try_lock failed because the operation would block");
        }
        std::optional<pet_window::PetTutorialHandoff> stored;
        // A lesson whose hand-off data is not attached leaves `stored` empty, and the comparison
        // then has nothing to match.
        if (**current && (**current)->handoff) {
            const auto& p = ***current;
            stored = pet_window::PetTutorialHandoff{p.correlation_id,
                                                    p.handoff->pet_id,
                                                    p.handoff->account_uid,
                                                    p.handoff->main_presentation_id,
                                                    p.handoff->tutorial_generation,
                                                    p.handoff->main_hidden,
                                                    p.acknowledged};
        }
        // The hand-off is dereferenced right after this test, so a positive answer has to imply
        // that `stored` had a value. The mark is set before the window hides, so a close that
        // follows knows it has to bring the main window back.
        if (!pet_window::same_pet_window_request(stored, request)) return false;
        (**current)->handoff->main_hidden = true;
    }
    // A newer request may have raised the counter since the snapshot was taken. The main window
    // then stays as it is and the mark is removed.
    if (pet_tutorial_presentation(app).generation_counter.load() != g) {
        reset_main_hidden(app, correlation_id, std::nullopt, g);
        return false;
    }
    if (auto hidden = main_window::hide_main_window(app); !hidden) {
        // The window did not hide, so the mark must go; otherwise the close would treat the main
        // window as having stepped aside.
        reset_main_hidden(app, correlation_id, m, g);
        return base::fail(hidden.error());
    }
    return true;
}

void poll_pet_for_handoff(shell::App& app, const std::string& correlation_id, const std::string& pet_id,
                          runtime::Instant deadline, const HandoffDone& done) {
    // Visibility is tested before the deadline, so a pet that appears in time for the last poll
    // still gets its hand-off.
    if (window_visible(app, "pet")) {
        done(hide_main_for_skill_tutorial_handoff(app, correlation_id, pet_id));
        return;
    }
    if (app.runtime().clock().now() >= deadline) {
        // Running out of time is an answer of false, not an error, and the main window stays as it
        // is.
        done(false);
        return;
    }
    // Each poll is a main-thread turn of its own, so the thread is free for other work during the
    // wait.
    app.after_on_main(std::chrono::milliseconds(kHandoffPollMs),
                      [correlation_id, pet_id, deadline, done](shell::App& a) {
                          poll_pet_for_handoff(a, correlation_id, pet_id, deadline, done);
                      });
}

// Runs `work` on the main thread; `dropped` answers when it cannot be posted or
// the program ended before it ran.
void on_main(const shell::App& app, std::function<void(shell::App&)> work, std::function<void()> dropped) {
    shell::WeakApp weak(app);
    // Just a weak reference travels with the posted work, so waiting for its turn does not keep
    // the application alive.
    const bool posted = app.run_on_main_thread([weak, work] {
        if (auto live = weak.lock()) work(live);
    });
    if (!posted) dropped();
}

}  // namespace

// Accepts an object with named fields or an array of five values in field order, such as [100, 50,
// 800, 600, 7]. Unknown object keys are ignored. Types are checked here; ranges are left to
// validate_skill_tutorial_anchor.
base::Result<SkillTutorialAnchor> read_skill_tutorial_anchor(const base::Json& value) {
    auto number = [](const base::Json& v, const char* key) -> base::Result<double> {
        // Whole numbers pass as well and are converted, so 12 is read as 12.0; a number inside a
        // string is refused.
        if (!v.is_number()) return base::fail(std::string("invalid type for ") + key + ", expected f64");
        return v.get<double>();
    };
    auto presentation_id = [](const base::Json& v) -> base::Result<std::optional<std::uint64_t>> {
        if (v.is_null()) return std::optional<std::uint64_t>{};
        // A non-negative integer is accepted whether it is stored as signed or unsigned. So 7
        // passes, while -1 and 7.0 are refused.
        if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
            return base::fail("invalid type for mainPresentationId, expected u64");
        }
        return std::optional<std::uint64_t>(v.get<std::uint64_t>());
    };
    // The order matters: it is the order of the array form and of the values that fill the
    // SkillTutorialAnchor at the end.
    static constexpr std::array<const char*, 4> kKeys = {"clientX", "clientY", "viewportWidth", "viewportHeight"};
    std::array<double, 4> values{};
    std::optional<std::uint64_t> id;
    if (value.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto found = value.find(kKeys[i]);
            if (found == value.end()) return base::fail(std::string("missing field `") + kKeys[i] + "`");
            auto read = number(*found, kKeys[i]);
            if (!read) return base::fail(read.error());
            values[i] = *read;
        }
        // An object may leave the id out, which reads the same as null. The array form needs its
        // fifth element, though that may be null.
        if (auto found = value.find("mainPresentationId"); found != value.end()) {
            auto read = presentation_id(*found);
            if (!read) return base::fail(read.error());
            id = *read;
        }
    } else if (value.is_array()) {
        if (value.size() != 5) return base::fail("invalid length, expected struct SkillTutorialAnchor with 5 elements");
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto read = number(value[i], kKeys[i]);
            if (!read) return base::fail(read.error());
            values[i] = *read;
        }
        auto read = presentation_id(value[4]);
        if (!read) return base::fail(read.error());
        id = *read;
    } else {
        return base::fail("invalid type, expected struct SkillTutorialAnchor");
    }
    return SkillTutorialAnchor{values[0], values[1], values[2], values[3], id};
}

base::Result<DesktopPoint> validate_skill_tutorial_anchor(const SkillTutorialAnchor& a, shell::PhysicalPosition origin,
                                                          shell::PhysicalSize size, double scale) {
    // Both viewport edges count as inside, so a client_x equal to the viewport width is valid. The
    // positive sizes also rule out a division by zero below.
    const bool ok = std::isfinite(a.client_x) && std::isfinite(a.client_y) && std::isfinite(a.viewport_width) &&
                    std::isfinite(a.viewport_height) && a.viewport_height > 0 && size.width != 0 && size.height != 0 &&
                    a.client_y <= a.viewport_height && a.client_x <= a.viewport_width && a.client_x >= 0 &&
                    a.client_y >= 0 && a.viewport_width > 0 && std::isfinite(scale) && scale > 0;
    if (!ok) return base::fail("invalid skill tutorial button anchor");
    // The position is taken as a share of the viewport, which converts page pixels to window
    // pixels without knowing the page's zoom. With an origin of 200, a width of 1600 and a
    // client_x of 100 out of 800, x is 200 + 1600 * 0.125 = 400.
    const double x = origin.x + size.width * (a.client_x / a.viewport_width);
    const double y = origin.y + size.height * (a.client_y / a.viewport_height);
    constexpr double lo = -2147483648.0;
    constexpr double hi = 2147483647.0;
    // The limits are those of 32-bit desktop coordinates, and they apply before the division by
    // the scale. In the example above, a scale of 2 would then return 200.
    if (x < lo || x > hi || y < lo || y > hi) {
        return base::fail("skill tutorial button anchor is outside desktop coordinates");
    }
    return DesktopPoint{x / scale, y / scale};
}

std::optional<SkillTutorialTargetDisplay> find_monitor_containing_point(const std::vector<shell::Monitor>& monitors,
                                                                        DesktopPoint point) {
    constexpr double lo = -2147483648.0;
    constexpr double hi = 2147483647.0;
    // NaN has to be refused explicitly, since it would pass the range comparisons. The range is
    // that of the 32-bit position returned below.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || point.x < lo || point.x > hi || point.y < lo ||
        point.y > hi) {
        return std::nullopt;
    }
    for (const auto& monitor : monitors) {
        const double left = monitor.bounds.position.x;
        const double top = monitor.bounds.position.y;
        // Left and top edges belong to the monitor, right and bottom edges do not. With one
        // monitor covering 0 to 1920 and the next starting at 1920, x 1920 matches just the
        // second.
        if (left <= point.x && point.x < left + monitor.bounds.size.width && top <= point.y &&
            point.y < top + monitor.bounds.size.height) {
            // The monitor is chosen by the exact point; rounding to whole pixels serves the
            // returned position.
            auto whole = [&](double v) {
                return static_cast<std::int32_t>(std::clamp(std::round(v), lo, hi));
            };
            return SkillTutorialTargetDisplay{monitor, shell::PhysicalPosition{whole(point.x), whole(point.y)}};
        }
    }
    // A point in a gap between monitors, or beyond all of them, ends here.
    return std::nullopt;
}

bool is_skill_tutorial_id(const std::string& skill_id) {
    static constexpr std::array<std::string_view, 6> kIds = {"sit",        "beg",         "high-five",
                                                             "wand-watch", "snack-watch", "walk-off-screen"};
    // The comparison is exact and case matters, so "Sit" is not accepted.
    for (auto id : kIds) {
        if (skill_id == id) return true;
    }
    return false;
}

void present_skill_tutorial(const shell::App& app, const shell::Window& caller, std::string pet_id,
                            std::string skill_id, std::string correlation_id, std::optional<bool> show_hint,
                            std::optional<SkillTutorialAnchor> anchor, PresentationDone done) {
    // The refusals here come before the generation is raised, so an invalid request does not make
    // a running presentation stale.
    if (caller.label() != "main") return done(base::fail("skill tutorial can only be presented by the main window"));
    if (!is_skill_tutorial_id(skill_id)) return done(base::fail("invalid skill tutorial id: " + skill_id));
    if (!valid_correlation_id(correlation_id)) return done(base::fail("invalid skill tutorial correlation id"));
    if (auto valid = media::validate_identifier(pet_id, "pet id"); !valid) return done(base::fail(valid.error()));
    // The run is shared because its steps live on in posted closures after this call returns.
    auto run = std::make_shared<PresentRun>();
    run->app = shell::WeakApp(app);
    run->request = PresentRequest{std::move(pet_id), std::move(skill_id), std::move(correlation_id),
                                  show_hint.value_or(true), anchor};
    run->done = std::move(done);
    begin_presentation(run);
}

void finish_skill_tutorial_handoff(const shell::App& app, const shell::Window& caller, std::string correlation_id,
                                   std::string pet_id, HandoffDone done) {
    if (caller.label() != "main") {
        return done(base::fail("skill tutorial handoff can only be finished by the main window"));
    }
    if (!valid_correlation_id(correlation_id)) return done(base::fail("invalid skill tutorial correlation id"));
    if (auto valid = media::validate_identifier(pet_id, "pet id"); !valid) return done(base::fail(valid.error()));
    // The wait is measured from the request, so a delay before the first poll uses up part of it.
    const auto deadline = app.runtime().clock().now() + std::chrono::milliseconds(kHandoffWaitMs);
    on_main(
        app,
        [correlation_id, pet_id, deadline, done](shell::App& a) {
            poll_pet_for_handoff(a, correlation_id, pet_id, deadline, done);
        },
        [done] { done(base::fail("skill tutorial handoff was interrupted")); });
}

void forget_suspended_timed_away_request(const shell::App& app, const std::optional<std::string>& request_id) {
    if (!request_id) return;
    auto suspended = timed_away_slot(app).suspended_request_id.lock();
    if (!suspended) return;
    // The slot is cleared only while it still holds this request, so an id suspended later is
    // kept.
    if (**suspended == request_id) (*suspended)->reset();
}

void schedule_skill_tutorial_followups(const shell::App& app, const std::string& correlation_id) {
    auto followup = [correlation_id](bool only_unacknowledged) {
        return [correlation_id, only_unacknowledged](shell::App& a) {
            // The decision is made under the lock and acted on after it is released, because
            // skill_tutorial_presentation_state takes the same lock itself.
            bool release = false;
            {
                auto current = pet_tutorial_presentation(a).current.lock();
                if (!current) return;
                // The timers are not cancelled when a lesson ends early. The id comparison makes a
                // late one do nothing once the lesson has closed or another has replaced it.
                release = **current && (**current)->correlation_id == correlation_id &&
                          (!only_unacknowledged || !(**current)->acknowledged);
            }
            if (release) (void)skill_tutorial_presentation_state(a, correlation_id);
        };
    };
    // The first timer releases a lesson that has not been acknowledged by then; the second
    // releases it whether acknowledged or not.
    app.after_on_main(std::chrono::milliseconds(kUnacknowledgedFollowupMs), followup(true));
    app.after_on_main(std::chrono::milliseconds(kFinalFollowupMs), followup(false));
}

}  // namespace presentations
