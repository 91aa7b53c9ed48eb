/*
 * Works out what the reminder window has to show and brings window, pages and overlay flags in
 * line with it. reminder_artwork_candidate gathers the pet's situation under several locks in
 * turn, reminder_delivery_view turns it and the store into the JSON the pages read, and
 * refresh_reminder_window applies the outcome on the main thread. The pet joins in two steps: the
 * view first offers artwork, the page reports it ready, and a later view can set `withPet`. The
 * candidate is gathered before the store lock is taken, so the two kinds of lock do not nest.
 */
#include "reminders/delivery_window.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/log.hpp"
#include "core/app_state.hpp"
#include "core/overlay_reconciliation.hpp"
#include "core/overlay_window.hpp"
#include "core/window_placement.hpp"
#include "pet_window/peers.hpp"
#include "pet_window/presentation.hpp"
#include "pet_window/shared_state.hpp"
#include "reminders/ask_facing.hpp"
#include "reminders/store.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace reminders {
namespace {

constexpr const char* kPeekClipStem = "42-skill-dialog-peek-front-blink";
// The margins and the offset are in logical units and are multiplied by the screen's scale when
// the window is placed.
constexpr double kScreenMargin = 24;
constexpr double kTutorialRightMargin = 30;
constexpr double kTutorialTopOffset = 143;

void log_failure(std::string_view what, const std::string& error) {
    base::log_line("reminders", std::string(what) + error);
}

// A visibility that cannot be read counts as not visible.
bool window_visible(const shell::Window& window) {
    auto visible = window.is_visible();
    return visible && *visible;
}

// The pet stands on the desktop: its window is visible and its page has drawn the
// pet (a presented frame; a poisoned record counts as drawn) or takes input.
bool desktop_pet_shown_and_drawn(const shell::App& app) {
    auto pet = app.get_window("pet");
    if (!pet || !window_visible(*pet)) return false;
    return pet_window::pet_page_presented_frame(app) || pet_window::pet_window_flags(app).input_ready.load();
}

base::Json artwork_json(const ReminderPetArtwork& artwork) {
    return {{"kind", "video"}, {"key", artwork.key}, {"source", artwork.source}, {"isLocal", true}};
}

// The practice reminder of the tutorial, built anew each time it is shown.
base::Json practice_reminder(const std::string& tutorial_id, const std::string& trigger_at) {
    Reminder reminder;
    reminder.id = reminder_name_uuid("reminder-tutorial:" + tutorial_id);
    reminder.content = "Take a quick stretch!";
    reminder.trigger_at = trigger_at;
    reminder.created_at = trigger_at;
    reminder.updated_at = trigger_at;
    reminder.source = {"other", std::string("tutorial"), std::nullopt};
    reminder.schedule_generation = 1;
    return to_json(reminder);
}

// Empty when there is nothing to show, and also when the reminder state is missing or its lock
// poisoned.
std::optional<base::Json> reminder_window_state(const shell::App& app) {
    const auto candidate = reminder_artwork_candidate(app);
    auto state = reminder_state_of(app);
    if (!state) return std::nullopt;
    auto store = state->store.lock();
    if (!store) return std::nullopt;
    return reminder_delivery_view(**store, candidate);
}

base::Status reconcile(const shell::App& app, core::DesktopOverlayKind kind, bool value) {
    shell::App handle = app;
    return core::reconcile_desktop_overlays(handle, kind, value);
}

// Only the pet presence command answers the reconciliation's error.
void set_overlay(const shell::App& app, core::DesktopOverlayKind kind, bool value) {
    (void)reconcile(app, kind, value);
}

// Raises the flag when a real delivery, not the tutorial's, stands in a visible window with its
// artwork ready. Any gap on the way, such as a poisoned lock, leaves `shown` false and so clears
// the flag.
void sync_reminder_artwork_flag(const shell::App& app) {
    bool shown = false;
    auto window = app.get_window(kReminderWindowLabel);
    if (window && window_visible(*window) && reminder_delivery_allowed(app)) {
        const auto candidate = reminder_artwork_candidate(app);
        if (auto state = reminder_state_of(app)) {
            if (auto store = state->store.lock()) {
                auto view = reminder_delivery_view(**store, candidate);
                // The null test has to come before the key is read, as null artwork has no key
                // string.
                shown = view && !(*view)["tutorial"].get<bool>() && !(*view)["petArtwork"].is_null() &&
                        (*store)->ready_artwork_key == (*view)["petArtwork"]["key"].get<std::string>();
            }
        }
    }
    set_overlay(app, core::DesktopOverlayKind::reminder_delivery, shown);
}

// Places, shows and raises the window, then hands over the pet. A failed placement is logged and
// the window shown anyway; a failed show or raise returns before the overlay flags change.
void show_reminder_window(const shell::App& app, const shell::Window& window) {
    (void)window.set_always_on_top(true);
    if (auto placed = place_reminder_window(app, window, std::nullopt); !placed) {
        log_failure("failed to place delivery window: ", placed.error());
    }
    auto shown = core::show_window_without_activation(window, "Reminder");
    if (shown) shown = core::raise_window_topmost(window, "Reminder");
    if (!shown) {
        log_failure("failed to show delivery window: ", shown.error());
        return;
    }
    sync_reminder_artwork_flag(app);
    // Read after the artwork flag was set, because that flag feeds the candidate's pet
    // availability.
    auto presentation = reminder_window_state(app);
    if (presentation && (*presentation)["withPet"].get<bool>() && !(*presentation)["tutorial"].get<bool>()) {
        set_overlay(app, core::DesktopOverlayKind::reminder_pet, true);
    }
}

void create_reminder_delivery_window(const shell::App& app) {
    // This runs as a later main-thread step, so the delivery may have gone since it was queued.
    if (!reminder_window_state(app) || !reminder_delivery_allowed(app)) return;
    auto window = create_reminder_window(app);
    if (!window) {
        log_failure("failed to create delivery window: ", window.error());
        return;
    }
    show_reminder_window(app, *window);
}

void on_reminder_window_event(const shell::App& app, const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::Destroyed) {
        set_overlay(app, core::DesktopOverlayKind::clear_reminders, true);
    } else if (event.kind == shell::WindowEventKind::ScaleChanged) {
        if (auto window = app.get_window(kReminderWindowLabel)) {
            if (auto placed = place_reminder_window(app, *window, std::nullopt); !placed) {
                log_failure("failed to reposition after DPI change: ", placed.error());
            }
        }
    }
}

// Nothing to show, and the last refresh already said so and put everything away.
bool reminder_window_settled_empty(const shell::App& app) {
    auto state = reminder_state_of(app);
    if (!state || state->presentation_announced) return false;
    if (auto window = app.get_window(kReminderWindowLabel)) {
        auto visible = window->is_visible();
        // An unreadable visibility counts as unsettled, so the refresh still runs.
        if (!visible || *visible) return false;
    }
    auto flags = app.try_state<core::AppState>();
    if (!flags) return false;
    auto locked = flags->desktop_overlay_flags.lock_ignoring_poison();
    return !locked->reminder_delivery && !locked->reminder_pet;
}

std::optional<shell::Monitor> monitor_of_window(const shell::App& app, const shell::Window& window) {
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!position || !size) return std::nullopt;
    const auto monitors = app.backend().monitors();
    auto index = core::monitor_under_window(monitors, shell::PhysicalRect{*position, *size});
    if (!index) return std::nullopt;
    return monitors[*index];
}

std::int32_t rounded(double value) { return core::saturating_i32(value); }

std::uint32_t physical(double value) {
    // The negated test below sends NaN to 0 together with zero and negative values, and the upper
    // bound is checked before the cast, which would be undefined beyond it. So -4 gives 0, 2.5
    // gives 3, and 5e9 gives 4294967295.
    const double r = std::round(value);
    if (!(r > 0)) return 0;
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(r);
}

}  // namespace

std::optional<ReminderPetArtwork> reminder_pet_artwork(const std::vector<std::string>& paths) {
    // The first path in list order that has the exact stem and extension and exists wins; the
    // order of the list therefore matters.
    for (const auto& text : paths) {
        const std::filesystem::path path(text);
        if (path.stem() != kPeekClipStem || path.extension() != ".webm") continue;
        // With the error code, a failed lookup skips the path instead of throwing.
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        return ReminderPetArtwork{"video:" + text, text};
    }
    return std::nullopt;
}

ReminderArtworkCandidate reminder_artwork_candidate(const shell::App& app) {
    // Filled in stages: an early return hands back what is known so far, with the remaining fields
    // at their defaults.
    ReminderArtworkCandidate candidate;
    auto state = app.try_state<core::AppState>();
    if (!state) return candidate;
    // Each holder is read under its own lock, one after the other.
    const bool desktop_pet_shown = desktop_pet_shown_and_drawn(app);
    {
        auto flags = state->desktop_overlay_flags.lock_ignoring_poison();
        candidate.ask_presented = flags->ask;
        candidate.reminder_artwork_shown = flags->reminder_delivery;
        candidate.reminder_pet_present = flags->reminder_pet;
    }
    const auto peers = pet_window::pet_window_peers(app);
    // A fullscreen break or screensaver that holds the pet, or keeps it where it is
    // while it leaves, lets neither window have it.
    auto overlay = peers.wellness_inputs(app);
    // Without a readable overlay state, or with any gate but Allow, `desktop_pet_hidden` and
    // `pet_available` keep their defaults.
    if (overlay && pet_window::pet_wellness_gate(*overlay, false) == pet_window::PetWellnessGate::Allow) {
        candidate.desktop_pet_hidden = !desktop_pet_shown;
        // A raised flag stands in for the visible pet: once Ask or this window has taken the pet,
        // the desktop may no longer show it, and without the flags the artwork could be withdrawn
        // as soon as it appeared.
        const bool any_flag =
            candidate.ask_presented || candidate.reminder_artwork_shown || candidate.reminder_pet_present;
        auto moving_in = pet_window::is_move_in_suppressed(app);
        auto owned = peers.timed_away_held(app);
        // The move-in and timed-away states must both be readable and false; an error counts
        // against the pet.
        candidate.pet_available = (any_flag || desktop_pet_shown) && !state->assistant_tutorial_owns_desktop.load() &&
                                  moving_in && !*moving_in &&
                                  !pet_window::pet_window_flags(app).skill_tutorial_open.load() && owned && !*owned;
    }
    std::optional<core::Settings> settings;
    // Copied out, so the settings lock is released before the pet cache is locked.
    if (auto locked = state->settings.lock()) settings = **locked;
    // With the pet turned off there is no pet id and no artwork, while the availability fields
    // above stay as set.
    if (!settings || !settings->pet_enabled) return candidate;
    auto cache = state->account_pet_cache.lock();
    if (!cache) return candidate;
    const bool signed_in = (*cache)->has_value();
    // A signed-in account's active pet decides alone: its id is set even when no clip is found,
    // and the local profiles are not consulted.
    if (signed_in && (**cache)->cache.active_pet_id) {
        const auto& pet_id = *(**cache)->cache.active_pet_id;
        candidate.pet_id = pet_id;
        const auto& overrides = (**cache)->cache.user_pet_overrides;
        if (auto found = overrides.find(pet_id); found != overrides.end()) {
            candidate.pet_artwork = reminder_pet_artwork(found->second.generated_video_paths);
        }
        return candidate;
    }
    for (const auto& profile : settings->pets) {
        if (profile.id != settings->active_pet_id) continue;
        candidate.pet_artwork = reminder_pet_artwork(profile.generated_video_paths);
        // A signed-in account without an active pet still takes the local profile's artwork but no
        // pet id, so the daily delivery, which compares ids, shows no pet for it. The tutorial
        // does not compare ids.
        if (!signed_in) candidate.pet_id = profile.id;
        break;
    }
    return candidate;
}

std::optional<base::Json> reminder_delivery_view(const ReminderStore& store, const ReminderArtworkCandidate& candidate) {
    // Takes no lock itself; the caller holds the store's. A delivered tutorial practice goes
    // before the account's own group.
    if (!store.active_account) return std::nullopt;
    const auto& active = *store.active_account;
    base::Json view = base::Json::object();
    view["accountId"] = active.account_id;
    view["accountEpoch"] = active.account_epoch;
    if (store.tutorial_practice && store.tutorial_practice->phase == ReminderTutorialPhase::Delivered) {
        const auto& practice = *store.tutorial_practice;
        // A practice without a time shows nothing; the account's group does not step in.
        if (!practice.trigger_at) return std::nullopt;
        std::optional<ReminderPetArtwork> artwork;
        if (candidate.desktop_pet_hidden) artwork = candidate.pet_artwork;
        const bool with_pet = artwork && store.ready_artwork_key == artwork->key;
        view["reminders"] = base::Json::array({practice_reminder(practice.id, *practice.trigger_at)});
        view["autoDismissAtMs"] = nullptr;
        view["withPet"] = with_pet;
        view["petArtwork"] = artwork ? artwork_json(*artwork) : base::Json(nullptr);
        view["tutorial"] = true;
        view["tutorialId"] = practice.id;
        return view;
    }
    auto account = store.state_file.accounts.find(active.account_id);
    if (account == store.state_file.accounts.end()) return std::nullopt;
    base::Json reminders = base::Json::array();
    // Members that no longer resolve to a reminder are left out, and a group with none left counts
    // as nothing to show.
    for (const auto& member : account->second.delivery.visible) {
        if (auto reminder = resolve_delivery_member(account->second.reminders, member)) {
            reminders.push_back(to_json(*reminder));
        }
    }
    if (reminders.empty()) return std::nullopt;
    std::optional<ReminderPetArtwork> artwork;
    // Two empty ids would compare equal, so the daily id is tested for presence first.
    if (candidate.pet_available && store.daily_pet_id && store.daily_pet_id == candidate.pet_id) {
        artwork = candidate.pet_artwork;
    }
    // Artwork offered under key K gives `withPet` false until `ready_artwork_key` is K. A
    // different artwork brings a new key and so starts at false again. Ask on screen holds
    // `withPet` back but leaves the artwork in the view, so the page can still prepare it.
    const bool with_pet = artwork && store.ready_artwork_key == artwork->key && !candidate.ask_presented;
    const auto& deadline = account->second.delivery.auto_dismiss_at_ms;
    view["reminders"] = std::move(reminders);
    view["autoDismissAtMs"] = deadline ? base::Json(*deadline) : base::Json(nullptr);
    view["withPet"] = with_pet;
    view["petArtwork"] = artwork ? artwork_json(*artwork) : base::Json(nullptr);
    view["tutorial"] = false;
    view["tutorialId"] = nullptr;
    return view;
}

base::Result<shell::Window> create_reminder_window(const shell::App& app) {
    // An existing window is returned untouched, so the event handler and the refresh hook below
    // are registered once per created window.
    if (auto existing = app.get_window(kReminderWindowLabel)) return *existing;
    auto description = core::overlay_window_description(app, kReminderWindowLabel);
    // The height of 1 is a placeholder until the page reports its content height through
    // resize_reminder_window.
    description.size = {kReminderWindowWidth, 1};
    description.resizable = false;
    description.focusable = false;
    description.visible_on_all_workspaces = true;
    // The card's page loads when the first card is shown; it reads the delivery then.
    description.page_when_needed = true;
    auto window = app.create_window(description);
    if (!window) return base::fail(window.error());
    if (auto placed = place_reminder_window(app, *window, std::nullopt); !placed) {
        log_failure("failed to place new window: ", placed.error());
    }
    // The weak handle keeps the stored handler from holding the application alive.
    app.on_window_event(kReminderWindowLabel, [weak = shell::WeakApp(app)](const shell::WindowEvent& event) {
        if (auto handle = weak.lock()) on_reminder_window_event(handle, event);
    });
    // A change of the Ask overlay re-decides whether the pet joins the window.
    core::set_reminder_refresh_hook(app, [](shell::App& handle) { schedule_reminder_window_refresh(handle); });
    return *window;
}

base::Status place_reminder_window(const shell::App& app, const shell::Window& window, std::optional<double> height) {
    double content_height = 0;
    // A given height is in logical units. Without one the current inner height is turned back into
    // them: 300 pixels at scale 1.5 are 200, which become 400 pixels on a screen of scale 2.
    if (height) {
        content_height = *height;
    } else {
        auto inner = window.inner_size();
        if (!inner) return base::fail(inner.error());
        auto scale = window.scale_factor();
        if (!scale) return base::fail(scale.error());
        content_height = static_cast<double>(inner->height) / (*scale > 0 ? *scale : 1.0);
    }
    // The screen when nothing better is known: the main window's, the primary one,
    // then the window's own. Looked for first, so a desktop without any monitor is an
    // error whatever the screens below would say.
    std::optional<shell::Monitor> fallback;
    if (auto main = app.get_window("main")) fallback = monitor_of_window(app, *main);
    if (!fallback) fallback = app.backend().primary_monitor();
    if (!fallback) fallback = monitor_of_window(app, window);
    if (!fallback) return base::fail("no monitor available for reminder window");
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1;
    if (auto tutorial = assistant_tutorial_monitor(app)) {
        // Scales below 1 are raised to 1, so the card does not shrink under its logical size.
        scale = std::max(tutorial->scale_factor, 1.0);
        const auto& bounds = tutorial->bounds;
        // Summed in 64 bits, as position plus width can pass the 32-bit range. At scale 2 the
        // right margin is 60 pixels and the top offset 286. On a screen too narrow for card and
        // margin, x falls back to the left edge.
        const std::int64_t right = static_cast<std::int64_t>(bounds.position.x) + bounds.size.width -
                                   rounded(kReminderWindowWidth * scale) - rounded(kTutorialRightMargin * scale);
        x = static_cast<std::int32_t>(std::max<std::int64_t>(right, bounds.position.x));
        y = bounds.position.y + rounded(kTutorialTopOffset * scale);
    } else {
        // The screen the user is working on: that of the focused window, whichever
        // program owns it.
        const auto screen = app.backend().active_window_monitor().value_or(*fallback);
        scale = std::max(screen.scale_factor, 1.0);
        const auto& area = screen.work_area;
        const std::int64_t right = static_cast<std::int64_t>(area.position.x) + area.size.width -
                                   rounded(kReminderWindowWidth * scale) - rounded(kScreenMargin * scale);
        x = static_cast<std::int32_t>(std::max<std::int64_t>(right, area.position.x));
        y = area.position.y + rounded(kScreenMargin * scale);
    }
    if (auto moved = window.set_position({x, y}); !moved) return moved;
    return window.set_size({physical(kReminderWindowWidth * scale), physical(content_height * scale)});
}

void schedule_reminder_window_refresh(const shell::App& app) {
    // The weak handle makes the queued step do nothing once the application is gone. If the step
    // cannot be queued, this is logged and the caller hears nothing.
    if (!app.run_on_main_thread([weak = shell::WeakApp(app)] {
            if (auto handle = weak.lock()) refresh_reminder_window(handle);
        })) {
        log_failure("failed to schedule delivery window refresh: ", "the main loop has ended");
    }
}

void refresh_reminder_window(const shell::App& app) {
    // The flag is brought up to date first, because the view read next depends on it through the
    // candidate.
    sync_reminder_artwork_flag(app);
    auto presentation = reminder_window_state(app);
    auto state = reminder_state_of(app);
    if (auto sent = app.emit(kDeliveryChangedEvent, presentation ? *presentation : base::Json(nullptr)); !sent) {
        log_failure("failed to emit delivery state: ", sent.error());
        // A failed send is recorded as announced even for an empty delivery:
        // reminder_window_settled_empty then answers false, and the page's next ask schedules
        // another refresh.
        if (state) state->presentation_announced = true;
    } else if (state) {
        state->presentation_announced = presentation.has_value();
    }
    auto window = app.get_window(kReminderWindowLabel);
    if (presentation && reminder_delivery_allowed(app)) {
        // A missing window is created in a main-thread step of its own, which checks the delivery
        // again before it acts.
        if (window) {
            show_reminder_window(app, *window);
        } else if (!app.run_on_main_thread([weak = shell::WeakApp(app)] {
                       if (auto handle = weak.lock()) create_reminder_delivery_window(handle);
                   })) {
            log_failure("failed to schedule delivery window creation: ", "the main loop has ended");
        }
        return;
    }
    if (window) {
        // If hiding fails, the overlay flags stay, since the window may still be on screen.
        if (auto hidden = window->hide(); !hidden) {
            log_failure("failed to hide delivery window: ", hidden.error());
            return;
        }
    }
    set_overlay(app, core::DesktopOverlayKind::clear_reminders, true);
}

base::Status resize_reminder_window(const shell::App& app, const std::string& caller, double height) {
    if (caller != kReminderWindowLabel) return base::fail("reminder resize requires reminder window");
    // The finite test is needed for NaN, which would pass both comparisons.
    if (!std::isfinite(height) || height < 1 || height > kReminderMaxContentHeight) {
        return base::fail("invalid reminder content height");
    }
    auto window = app.get_window(kReminderWindowLabel);
    if (!window) return base::fail("reminder window not found");
    // Rounded up so that a fraction is not cut off: 120.2 becomes 121.
    return place_reminder_window(app, *window, std::ceil(height));
}

base::Result<base::Json> get_reminder_delivery_presentation(const shell::App& app, const std::string& caller) {
    if (caller != "main" && caller != kReminderWindowLabel) {
        return base::fail("reminder delivery requires main or reminder window");
    }
    const auto candidate = reminder_artwork_candidate(app);
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    auto store = state->store.lock();
    if (!store) return base::fail(std::string(base::kPoisonedLock));
    if ((*store)->load_error) return base::fail("reminder state unavailable: " + *(*store)->load_error);
    auto view = reminder_delivery_view(**store, candidate);
    return view ? *view : base::Json(nullptr);
}

base::Result<base::Json> refresh_reminder_delivery_presentation(const shell::App& app, const std::string& caller) {
    if (caller != kReminderWindowLabel) return base::fail("reminder presentation refresh requires reminder window");
    auto answer = get_reminder_delivery_presentation(app, caller);
    // The page follows the delivery event and asks again every few seconds while a card
    // shows. While nothing is shown and the last refresh left the window hidden, its
    // flags clear and the pages told, a refresh would only repeat that; while a card
    // shows, every ask refreshes it (placement on the focused screen, the topmost band,
    // the pet).
    if (!(answer && answer->is_null() && reminder_window_settled_empty(app))) schedule_reminder_window_refresh(app);
    return answer;
}

base::Status set_reminder_pet_presence(const shell::App& app, const shell::Window& caller, const std::string& account_id,
                                       std::uint64_t account_epoch, bool visible) {
    if (caller.label() != kReminderWindowLabel) return base::fail("reminder pet presence requires reminder window");
    const bool not_shown = visible && !window_visible(caller);
    const bool allowed = reminder_delivery_allowed(app);
    const auto candidate = reminder_artwork_candidate(app);
    auto state = reminder_state_of(app);
    if (!state) return base::fail("reminder state unavailable: not initialised");
    bool apply = false;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        const auto& active = (*store)->active_account;
        // A request for an account other than the active one changes nothing and still answers ok.
        if (active && active->account_id == account_id) {
            const bool stale_epoch = active->account_epoch != account_epoch;
            if (!visible || !allowed || not_shown || stale_epoch) {
                // Taking the pet away needs just the current epoch, even where delivery is not
                // allowed. Giving it also needs a visible window, an allowed delivery and a view
                // with `withPet`, so a late request cannot bring the pet back to a card that has
                // gone.
                apply = !visible && !stale_epoch;
            } else {
                auto view = reminder_delivery_view(**store, candidate);
                apply = view && (*view)["withPet"].get<bool>() && !(*view)["tutorial"].get<bool>();
            }
        }
    }
    if (!apply) return base::ok();
    return reconcile(app, core::DesktopOverlayKind::reminder_pet, visible);
}

base::Status mark_reminder_pet_artwork_ready(const shell::App& app, const std::string& caller,
                                             const std::string& artwork_key) {
    if (caller != kReminderWindowLabel) return base::fail("reminder artwork readiness requires reminder window");
    const auto candidate = reminder_artwork_candidate(app);
    auto state = reminder_state_of(app);
    if (!state) return base::ok();
    bool stored = false;
    {
        auto store = state->store.lock();
        if (!store) return base::fail(std::string(base::kPoisonedLock));
        auto view = reminder_delivery_view(**store, candidate);
        // A key that is no longer the current artwork's is ignored, and the call still succeeds.
        if (view && !(*view)["petArtwork"].is_null() && (*view)["petArtwork"]["key"] == artwork_key) {
            (*store)->ready_artwork_key = artwork_key;
            stored = true;
        }
    }
    // The refresh is what lets the new readiness reach the page as `withPet`.
    if (stored) schedule_reminder_window_refresh(app);
    return base::ok();
}

}  // namespace reminders
