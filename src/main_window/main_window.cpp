/*
 * Brings the main window up, puts it away, and keeps its page zoom in step with its size. Start-up
 * runs the restore once, which fits, places and zooms the window and then installs the event
 * handler; from there window events drive the zoom and the capture of its position. Requests from
 * pages pass through the tutorial check before a presentation is made and announced. Placement
 * itself is left to the geometry functions, while the zoom state is shared between start-up and
 * the handler, and the presentation counter serves the whole process.
 */
#include "main_window/main_window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "assistant/tutorial_runtime.hpp"
#include "base/log.hpp"
#include "main_window/main_window_geometry.hpp"
#include "core/settings_changes.hpp"
#include "shell/app.hpp"

namespace main_window {
namespace {

constexpr std::string_view kTag = "main-window";
constexpr const char* kTutorialWindow = "assistant-tutorial";
// The tutorial's last step keeps the screen until the user leaves it.
constexpr std::string_view kTutorialFinalStep = "complete";
// The logical page size the main page is laid out for.
constexpr double kPageWidth = 1280.0;
constexpr double kPageHeight = 832.0;
// One pixel of width at scale 1 changes the factor by 1/1280, about 0.0008, so real resizes still
// get through and little more than rounding noise is dropped.
constexpr double kZoomTolerance = 0.0001;

std::atomic<std::uint64_t> presentation_counter{0};

base::Json detail_json(const std::optional<SkillDetailTarget>& detail) {
    if (!detail) return nullptr;
    base::Json out = base::Json::object();
    out["petId"] = detail->pet_id;
    out["skillId"] = detail->skill_id;
    return out;
}

base::Json learning_json(const std::optional<SkillLearningTarget>& learning) {
    if (!learning) return nullptr;
    base::Json out = base::Json::object();
    out["petId"] = learning->pet_id;
    out["skillId"] = learning->skill_id;
    out["startOperationId"] = learning->start_operation_id;
    return out;
}

// The step the assistant tutorial's run is at; none while no run is active.
std::optional<std::string> tutorial_step(const shell::App& app) {
    // Callers get the step as a copied string, which stays usable after the snapshot is gone.
    auto run = assistant::assistant_tutorial_run_snapshot(app);
    if (!run) return std::nullopt;
    return std::string(assistant::step_word(run->step));
}

void interrupt_assistant_tutorial(const shell::App& app) { assistant::interrupt_assistant_tutorial(app); }

// Having no tutorial window counts as success, so the caller then reports success with nothing
// brought up.
base::Status bring_up_tutorial_window(const shell::App& app) {
    auto window = app.get_window(kTutorialWindow);
    if (!window) return base::ok();
    if (auto shown = window->show(); !shown) return shown;
    return window->set_focus();
}

void handle_event(const shell::App& app, PageZoom& zoom, const shell::WindowEvent& event) {
    switch (event.kind) {
        case shell::WindowEventKind::Resized:
            if (auto window = app.get_window("main")) {
                if (auto scale = window->scale_factor()) {
                    set_main_window_zoom(*window, event.size.width, event.size.height, *scale, zoom);
                }
            }
            // Only the position is saved, but dragging the left or top edge moves the window too,
            // so a resize can also yield a new place.
            capture_main_window_geometry(app);
            break;
        case shell::WindowEventKind::Moved:
            capture_main_window_geometry(app);
            break;
        case shell::WindowEventKind::CloseRequested:
            // The program lives on in the tray; closing only puts the window away.
            if (event.prevent_close != nullptr) *event.prevent_close = true;
            // Captured while the window is still up. A failed hide is ignored: the close has
            // already been refused, so the window simply stays.
            capture_main_window_geometry(app);
            (void)hide_main_window(app);
            break;
        case shell::WindowEventKind::ScaleChanged:
            if (auto window = app.get_window("main")) {
                // A larger scale can make the window larger than its screen.
                fit_main_window_to_work_area(app, *window);
                shell::PhysicalSize size = event.size;
                // An event may carry no size. If the window cannot give one either, the size stays
                // zero and the zoom call below leaves the page alone.
                if (size.width == 0 || size.height == 0) size = window->inner_size().value_or(size);
                set_main_window_zoom(*window, size.width, size.height, event.scale_factor, zoom);
            }
            break;
        case shell::WindowEventKind::Focused:
            // The pet window's video hand-off finishes here once the pet window offers it.
            break;
        // Named one by one with no default, so a compiler that warns about unhandled enumerators
        // points here when a kind is added.
        case shell::WindowEventKind::Unfocused:
        case shell::WindowEventKind::Destroyed:
        case shell::WindowEventKind::PageLoadStarted:
            break;
    }
}

}  // namespace

std::uint64_t main_window_presentation_id() { return presentation_counter.load(); }

base::Json main_window_presentation(std::uint64_t presentation_id, const std::optional<SkillLearningTarget>& learning,
                                    const std::optional<SkillDetailTarget>& detail) {
    base::Json out = base::Json::object();
    out["presentationId"] = presentation_id;
    out["skillDetailTarget"] = detail_json(detail);
    out["skillLearningTarget"] = learning_json(learning);
    return out;
}

base::Status restore_main_window(shell::App& app) {
    auto window = app.get_window("main");
    if (!window) return base::ok();
    // The configured size may not fit the screen at this scale; the restore then
    // counts with the size the window really has.
    fit_main_window_to_work_area(app, *window);
    // A failed restore does not end start-up, because the zoom and the handler below are needed
    // wherever the window stands.
    if (auto restored = restore_main_window_geometry(app, *window); !restored) {
        base::log_line(kTag, "failed to restore geometry: " + restored.error());
    }
    auto zoom = std::make_shared<PageZoom>();
    auto size = window->inner_size();
    auto scale = window->scale_factor();
    if (size && scale) set_main_window_zoom(*window, size->width, size->height, *scale, *zoom);
    // The handler takes over the zoom state filled just above, so a first event that works out the
    // same factor does not zoom the page again.
    app.on_window_event("main", main_window_event_handler(app, std::move(zoom)));
    return base::ok();
}

base::Status show_main_window(const shell::App& app, std::optional<SkillLearningTarget> learning,
                              std::optional<SkillDetailTarget> detail) {
    const auto step = tutorial_step(app);
    // This path drops both targets and takes no presentation id, since the main window is not
    // presented.
    if (step && *step == kTutorialFinalStep) return bring_up_tutorial_window(app);
    if (step) interrupt_assistant_tutorial(app);
    return emit_main_window_presented(app, std::move(learning), std::move(detail));
}

base::Status emit_main_window_presented(const shell::App& app, std::optional<SkillLearningTarget> learning,
                                        std::optional<SkillDetailTarget> detail) {
    // Taken before anything can fail, so a failed attempt still uses up its id.
    const std::uint64_t id = presentation_counter.fetch_add(1) + 1;
    auto window = app.get_window("main");
    if (!window) return base::fail(kMainWindowNotFound);
    // Read before the calls below change it. A failed visibility query counts as not up, a failed
    // minimised query as not minimised.
    const bool was_up = window->is_visible().value_or(false) && !window->is_minimized().value_or(false);
    if (auto restored = window->unminimize(); !restored) return restored;
    if (auto shown = window->show(); !shown) return shown;
    // Runs ahead of the focus, so listeners hear that the window is showing even when focusing
    // fails.
    core::notify_change_listeners(app);
    if (auto focused = window->set_focus(); !focused) return focused;
    settle_main_window_after_presentation(app, !was_up);
    auto announced = app.emit(kMainWindowPresentedEvent, main_window_presentation(id, learning, detail));
    (void)app.emit_to("pet", kSkillReadyReminderDismissedEvent, base::Json(id));
    // The reminder is dismissed even when the announcement failed; only the announcement's result
    // reaches the caller.
    return announced;
}

base::Status hide_main_window(const shell::App& app) {
    auto window = app.get_window("main");
    if (!window) return base::fail(kMainWindowNotFound);
    // A window that could not be hidden returns here, so listeners are told only of a real change.
    if (auto hidden = window->hide(); !hidden) return hidden;
    core::notify_change_listeners(app);
    return base::ok();
}

void set_main_window_zoom(const shell::Window& window, std::uint32_t width, std::uint32_t height, double scale,
                          PageZoom& zoom) {
    // Written as a negated test so that a NaN scale is refused along with zero and negative ones,
    // before anything is divided by it.
    if (width == 0 || height == 0 || !(std::isfinite(scale) && scale > 0)) return;
    auto state = zoom.lock();
    if (!state) return;
    // At 1920 x 1080 and scale 1 the ratios are 1.5 and about 1.298, so the zoom is 1.298 and the
    // page still fits in height. At scale 2 they are 0.75 and 0.649, and the zoom is held at 1.0.
    const double factor = std::max(std::min(width / scale / kPageWidth, height / scale / kPageHeight), 1.0);
    // Without the applied flag, a first factor of 1.0 would match the initial value and never be
    // sent to the window.
    if ((*state)->applied && std::fabs(factor - (*state)->zoom) < kZoomTolerance) return;
    if (auto applied = window.set_zoom(factor); !applied) {
        base::log_line(kTag, "failed to set page zoom: " + applied.error());
        return;
    }
    (*state)->applied = true;
    (*state)->zoom = factor;
}

shell::WindowEventHandler main_window_event_handler(const shell::App& app, std::shared_ptr<PageZoom> zoom) {
    // The shared pointer keeps the zoom state alive as long as the handler. It is dereferenced
    // unchecked, so it must not be null.
    return [app, zoom](const shell::WindowEvent& event) { handle_event(app, *zoom, event); };
}

base::Result<base::Json> get_main_window_presentation_id(const shell::Window& caller) {
    if (caller.label() != "main") return base::fail("main presentation can only be queried by the main window");
    return base::Json(main_window_presentation_id());
}

base::Status open_skill_learning_panel(const shell::App& app, std::string pet_id, std::string skill_id) {
    return show_main_window(app, std::nullopt, SkillDetailTarget{std::move(pet_id), std::move(skill_id)});
}

base::Status open_skill_lesson_from_reminder(const shell::App& app, std::string pet_id, std::string skill_id,
                                             std::string start_operation_id) {
    return show_main_window(
        app, SkillLearningTarget{std::move(pet_id), std::move(skill_id), std::move(start_operation_id)}, std::nullopt);
}

}  // namespace main_window
