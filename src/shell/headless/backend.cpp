/*
 * Simulates a desktop in memory: windows, monitors, a tray, a cursor and an event loop. Any thread
 * may queue work with post(), and run() executes it one task at a time on the thread that called
 * it; simulated user actions are posted tasks that change a window first and then hand an event to
 * the callbacks. Window reads and changes pass through run_window_call, which can make other
 * threads wait for the loop. The queue lives under loop_mutex_, the desktop under state_mutex_,
 * and each window has its own mutex. Handlers and observers are called with these locks released,
 * so they may call back in.
 */
#include "shell/headless/backend.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/log.hpp"

namespace shell::headless {

namespace {

// Turns a logical length into whole pixels. A scale below 1 counts as 1, so 800 gives 1200 at
// scale 1.5 but stays 800 at scale 0.5.
std::uint32_t to_physical(double logical, double scale) {
    double value = std::round(logical * std::max(scale, 1.0));
    // The negated comparison also catches NaN, for which every comparison is false. Converting NaN
    // or a negative whole number to an unsigned type is undefined, so both become 0 here.
    if (!(value > 0)) return 0;
    // Infinity and oversized values are capped at the largest 32-bit number, because the cast
    // below is undefined for them too.
    if (value > 4294967295.0) return 4294967295U;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// ---- windows ---------------------------------------------------------------

class HeadlessBackend::Window final : public NativeWindow {
public:
    // Members are initialised in the order they are declared, not in the order of this list. The
    // bridge is declared before state_, so it reads state.label before the state is moved away;
    // declaring it after state_ would hand it a moved-from label.
    Window(std::weak_ptr<HeadlessBackend> owner, WindowSnapshot state)
        : bridge(state.label), owner_(std::move(owner)), state_(std::move(state)) {}

    // Showing also undoes minimising and releases a page that was waiting for its window. The
    // window goes to the top of the stack but does not get the focus.
    base::Status show() override {
        auto shown = change([](WindowSnapshot& s) {
            s.visible = true;
            s.minimized = false;
            s.page_waiting = false;
        });
        // After a failed change, be it a destroyed window or a planned failure, the stacking order
        // stays as it was.
        if (shown) raise();
        return shown;
    }
    // A hidden window gives up the focus in the same change, so no reader sees it hidden and
    // focused at once. No Unfocused event is posted for this.
    base::Status hide() override { return change([](WindowSnapshot& s) { s.visible = false; s.focused = false; }); }
    // Moves the focus in three steps: forget the other program's focus, clear the flag on the
    // other live windows, then set it here. Only the windows that really had it are reported as
    // having lost it.
    base::Status set_focus() override {
        auto owner = owner_.lock();
        if (!owner) return base::fail("the desktop is gone");
        // Tested before anything is touched, so a call on a destroyed window does not take the
        // focus away from the others.
        if (auto alive = check(); !alive) return alive;
        // One focused window at a time, as on a real desktop, which tells the window
        // that lost the focus from its loop.
        owner->take_focus_from_other_program();
        std::vector<std::string> lost;
        for (auto& window : owner->live_windows()) {
            // The window skips itself, so focusing a window that already has the focus reports no
            // loss.
            if (window.get() == this) continue;
            bool had_focus = false;
            (void)window->change([&](WindowSnapshot& s) {
                // The old flag is read and cleared inside one change, under that window's mutex,
                // so no other change can slip in between. If the change fails, had_focus stays
                // false and no event is sent for that window.
                had_focus = s.focused;
                s.focused = false;
            });
            if (had_focus) lost.push_back(window->label());
        }
        if (!lost.empty()) owner->post_unfocused(std::move(lost));
        // Presenting a window brings it back from the taskbar, as on a real desktop.
        auto focused = change([](WindowSnapshot& s) {
            if (s.visible) s.minimized = false;
            // A hidden or unfocusable window ends up without the focus, yet the call still
            // succeeds and raises it. Callers that need to know must ask is_focused().
            s.focused = s.visible && s.focusable;
            s.page_waiting = false;
        });
        if (focused) raise();
        return focused;
    }
    base::Status unminimize() override { return change([](WindowSnapshot& s) { s.minimized = false; }); }
    base::Result<bool> is_visible() override { return read<bool>([](const WindowSnapshot& s) { return s.visible; }); }
    base::Result<bool> is_minimized() override { return read<bool>([](const WindowSnapshot& s) { return s.minimized; }); }
    base::Result<bool> is_maximized() override { return read<bool>([](const WindowSnapshot& s) { return s.maximized; }); }
    base::Result<bool> is_fullscreen() override { return read<bool>([](const WindowSnapshot& s) { return s.fullscreen; }); }
    base::Result<bool> is_focused() override { return read<bool>([](const WindowSnapshot& s) { return s.focused; }); }
    base::Status set_title(const std::string& title) override {
        return change([&](WindowSnapshot& s) { s.title = title; });
    }
    base::Result<std::string> title() override { return read<std::string>([](const WindowSnapshot& s) { return s.title; }); }
    base::Result<PhysicalPosition> outer_position() override {
        return read<PhysicalPosition>([](const WindowSnapshot& s) { return s.position; });
    }
    base::Result<PhysicalSize> outer_size() override { return read<PhysicalSize>([](const WindowSnapshot& s) { return s.size; }); }
    // The simulated window has no frame around its content, so inner and outer size are the same.
    base::Result<PhysicalSize> inner_size() override { return outer_size(); }
    // Changes the position without sending an event. The Moved event comes from the simulated user
    // actions, such as user_move, and the same split holds for set_size and user_resize.
    base::Status set_position(PhysicalPosition position) override {
        return change([&](WindowSnapshot& s) { s.position = position; });
    }
    base::Status set_size(PhysicalSize size) override { return change([&](WindowSnapshot& s) { s.size = size; }); }
    base::Status set_min_size(LogicalSize size) override {
        return change([&](WindowSnapshot& s) { s.min_size = size; });
    }
    // The scale comes from the monitor under the top-left corner, not from the one the window
    // covers most. A window at x = 1900 with a monitor edge at 1920 takes the scale of the left
    // monitor, even if most of it lies on the right one.
    base::Result<double> scale_factor() override {
        auto owner = owner_.lock();
        if (!owner) return base::fail("the desktop is gone");
        auto position = outer_position();
        if (!position) return base::fail(position.error());
        return owner->scale_at(*position);
    }
    base::Status set_always_on_top(bool on) override { return change([&](WindowSnapshot& s) { s.always_on_top = on; }); }
    base::Status set_ignore_cursor_events(bool ignore) override {
        return change([&](WindowSnapshot& s) { s.ignore_cursor_events = ignore; });
    }
    base::Status set_zoom(double factor) override { return change([&](WindowSnapshot& s) { s.zoom = factor; }); }
    // No value means the whole window takes the pointer, while an empty list means no part of it
    // does. The rectangles are relative to the window's top-left corner, which is how window_at
    // reads them.
    base::Status set_input_region(std::optional<std::vector<PhysicalRect>> region) override {
        return change([&](WindowSnapshot& s) { s.input_region = std::move(region); });
    }
    base::Status set_shown_region(std::optional<std::vector<PhysicalRect>> region) override {
        return change([&](WindowSnapshot& s) { s.shown_region = std::move(region); });
    }
    // Reports the stored region with a kind and a bounding box. When no region is set, the reading
    // goes back just as it was default-constructed.
    base::Result<InputRegionReading> input_region() override {
        return read<InputRegionReading>([](const WindowSnapshot& s) {
            InputRegionReading reading;
            // The empty list has to leave early: with no rectangle to loop over, the limits below
            // would keep their extreme start values and the bounds would be meaningless.
            if (s.input_region && s.input_region->empty()) {
                reading.kind = InputRegionKind::Empty;
                return reading;
            }
            if (!s.input_region) return reading;
            reading.rects = *s.input_region;
            // The kind depends on the count alone. Two rectangles that together form one larger
            // rectangle are still Complex.
            reading.kind = reading.rects.size() == 1 ? InputRegionKind::Simple : InputRegionKind::Complex;
            // Starting at the opposite extremes lets the first rectangle set all four edges, and
            // 64 bits keep position plus size from overflowing. For example, 100x20 at (0, 0) and
            // 100x40 at (50, 10) give right = 150 and bottom = 50, so the bounds are 150x50 at (0,
            // 0).
            std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
            for (const auto& r : reading.rects) {
                left = std::min<std::int64_t>(left, r.position.x);
                top = std::min<std::int64_t>(top, r.position.y);
                right = std::max<std::int64_t>(right, std::int64_t{r.position.x} + r.size.width);
                bottom = std::max<std::int64_t>(bottom, std::int64_t{r.position.y} + r.size.height);
            }
            reading.bounds = PhysicalRect{{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
                                          {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}};
            return reading;
        });
    }
    // Tells where the page content lies on the desktop. The displaced rectangle is relative to the
    // window: a window at (100, 50) with content displaced to (8, 30) reports (108, 80) and the
    // displaced size.
    base::Result<PhysicalRect> content_frame() override {
        return read<PhysicalRect>([](const WindowSnapshot& s) {
            if (!s.displaced_content) return PhysicalRect{s.position, s.size};
            const auto& inside = *s.displaced_content;
            return PhysicalRect{{s.position.x + inside.position.x, s.position.y + inside.position.y}, inside.size};
        });
    }
    // Position and size change together, so no reader sees one without the other. Dropping the
    // displacement makes content_frame() return exactly this frame again.
    base::Status set_frame(PhysicalRect frame) override {
        return change([&](WindowSnapshot& s) {
            s.position = frame.position;
            s.size = frame.size;
            s.displaced_content.reset();
        });
    }
    // Does the same as show(), which on this desktop does not move the focus either.
    base::Status show_without_activation() override {
        auto shown = change([](WindowSnapshot& s) {
            s.visible = true;
            s.minimized = false;
            s.page_waiting = false;
        });
        if (shown) raise();
        return shown;
    }
    // The focusable flag must be set first, because set_focus() gives the focus only to a
    // focusable window. Passing false stops later focusing but leaves a focus the window already
    // has.
    base::Status hold_focus(bool hold) override {
        if (auto changed = change([hold](WindowSnapshot& s) { s.focusable = hold; }); !changed) return changed;
        return hold ? set_focus() : base::ok();
    }
    // The cast refuses a window made by another backend, which would have no place in this
    // desktop's stacking order.
    base::Status place_below(NativeWindow& other) override {
        auto* below = dynamic_cast<Window*>(&other);
        if (below == nullptr) return base::fail("the other window is not of this desktop");
        auto owner = owner_.lock();
        if (!owner) return base::fail("the desktop is gone");
        if (auto alive = check(); !alive) return alive;
        owner->restack_below(*this, *below);
        return base::ok();
    }
    base::Result<CompositionFacts> composition() override {
        auto owner = owner_.lock();
        if (!owner) return base::fail("the desktop is gone");
        // Asked before read(), so the desktop is not called while this window's mutex is held.
        const bool compositing = owner->compositing();
        return read<CompositionFacts>([compositing](const WindowSnapshot& s) {
            CompositionFacts facts;
            facts.rgba_visual = s.transparent;
            facts.compositing_manager = compositing;
            // Any region counts as shaping, even an empty one, and so does ignoring the cursor
            // altogether.
            facts.input_shaped = s.ignore_cursor_events || s.input_region.has_value();
            facts.ignores_cursor = s.ignore_cursor_events;
            return facts;
        });
    }
    base::Status set_decorations(bool on) override { return change([&](WindowSnapshot& s) { s.decorations = on; }); }
    base::Status set_shadow(bool on) override { return change([&](WindowSnapshot& s) { s.shadow = on; }); }
    base::Status set_visible_on_all_workspaces(bool on) override {
        return change([&](WindowSnapshot& s) { s.visible_on_all_workspaces = on; });
    }
    base::Status set_fullscreen(bool on) override { return change([&](WindowSnapshot& s) { s.fullscreen = on; }); }
    base::Status set_transparent_background() override {
        return change([](WindowSnapshot& s) { s.background_cleared = true; });
    }
    // Counts a new page load at once, but leaves the bridge and the event to a posted task, since
    // the bridge may be used on the loop only.
    base::Status reload() override {
        auto reloaded = change([](WindowSnapshot& s) {
            ++s.page_loads;
            s.page_waiting = false;
        });
        if (!reloaded) return reloaded;
        // The page reports the start of its new load from the loop, as a real view does.
        if (auto owner = owner_.lock()) {
            // The desktop owns the queue, so a task holding it by shared pointer would keep it
            // alive from inside. The window is looked up by name when the task runs, because it
            // may be gone by then.
            std::weak_ptr<HeadlessBackend> weak = owner;
            const std::string name = label();
            owner->post([weak, name] {
                auto desktop = weak.lock();
                if (!desktop) return;
                // The bridge learns of the new page before the event goes out, so a handler that
                // talks to the page already meets the replaced one.
                if (auto window = desktop->find_window(name)) window->bridge.page_replaced();
                WindowEvent event;
                event.kind = WindowEventKind::PageLoadStarted;
                desktop->window_event(name, event);
            });
        }
        return reloaded;
    }
    // Does not count a load, because create_window() already counted the first one, even for a
    // page that waits.
    base::Status load_waiting_page() override {
        return change([](WindowSnapshot& s) { s.page_waiting = false; });
    }
    // The simulated desktop has no pointer button to hold; tests move windows directly.
    base::Status start_dragging() override { return check(); }
    // Only sets a flag. The object stays valid for whoever holds it, its reads and changes fail
    // from now on, and the desktop's lookups skip it. No event is sent here; user_close() sends
    // Destroyed itself. Destroying twice does no harm.
    base::Status destroy() override {
        std::lock_guard guard(mutex_);
        destroyed_ = true;
        return base::ok();
    }
    // Nothing runs in a page: the event is written to the desktop's delivery list and shown to its
    // observer. An event carries its name and channel id 0, a channel message an empty name and
    // its id.
    base::Status deliver_event(const std::string& event, const std::string& payload_json) override {
        if (auto alive = check(); !alive) return alive;
        auto owner = owner_.lock();
        if (!owner) return base::fail("the desktop is gone");
        owner->record(PageDelivery{label(), event, 0, payload_json});
        return base::ok();
    }
    base::Status deliver_channel_message(std::uint64_t id, const std::string& message_json) override {
        if (auto alive = check(); !alive) return alive;
        auto owner = owner_.lock();
        if (!owner) return base::fail("the desktop is gone");
        owner->record(PageDelivery{label(), "", id, message_json});
        return base::ok();
    }

    // Reads directly, without going through the loop and without the destroyed test, so it neither
    // waits nor fails. The copy is consistent because it is taken under the mutex.
    WindowSnapshot snapshot() const {
        std::lock_guard guard(mutex_);
        return state_;
    }
    // Locks the mutex, so it must not be called while this window's mutex is already held.
    std::string label() const {
        std::lock_guard guard(mutex_);
        return state_.label;
    }
    bool destroyed() const {
        std::lock_guard guard(mutex_);
        return destroyed_;
    }
    // A higher number lies nearer the top, but only among windows with the same always_on_top
    // setting; see stacked_windows().
    std::uint64_t raised_at() const {
        std::lock_guard guard(mutex_);
        return raised_at_;
    }
    void set_raised_at(std::uint64_t order) {
        std::lock_guard guard(mutex_);
        raised_at_ = order;
    }
    // The geometry to go back to when the user restores a maximised or fullscreen window.
    std::optional<PhysicalRect> restore_geometry;
    // The native end of the page's bridge; used on the loop only.
    BridgeEndpoint bridge;

    // The single way in for state changes. The function it is given runs with the window's mutex
    // held, so it may touch only the snapshot; calling a method of the same window from it would
    // lock the mutex a second time.
    template <class F>
    base::Status change(F&& apply) {
        return on_loop<base::Status>([&]() -> base::Status {
            if (auto owner = owner_.lock()) {
                // A planned failure is taken before the lock below, because label() needs the same
                // mutex. It leaves the state untouched and is used up even if the window is
                // already destroyed.
                if (auto failure = owner->take_change_failure(label())) return base::fail(std::move(*failure));
            }
            std::lock_guard guard(mutex_);
            // Tested under the same lock as the change, so destroy() cannot come between the two.
            // The message reads state_.label directly, since label() would lock again.
            if (destroyed_) return base::fail("the window `" + state_.label + "` was destroyed");
            apply(state_);
            return base::ok();
        });
    }

private:
    // Tests only whether the window is alive. Unlike change(), it does not use up a planned
    // failure.
    base::Status check() const {
        return on_loop<base::Status>([&]() -> base::Status {
            std::lock_guard guard(mutex_);
            if (destroyed_) return base::fail("the window `" + state_.label + "` was destroyed");
            return base::ok();
        });
    }
    // Copies a value out under the mutex, so the caller holds nothing that a later change could
    // alter.
    template <class T, class F>
    base::Result<T> read(F&& get) const {
        return on_loop<base::Result<T>>([&]() -> base::Result<T> {
            std::lock_guard guard(mutex_);
            if (destroyed_) return base::fail("the window `" + state_.label + "` was destroyed");
            return get(state_);
        });
    }
    // Every call that reads or changes the window goes through here, so the desktop
    // can make calls from other threads wait for its loop.
    template <class R, class F>
    R on_loop(F&& call) const {
        auto owner = owner_.lock();
        // Without a desktop there is no loop to wait for, so the call runs right here.
        if (!owner) return call();
        // The answer may be filled in on the loop thread. When run_window_call returns true the
        // call has finished, so the optional surely holds a value below.
        std::optional<R> answer;
        if (!owner->run_window_call(label(), [&] { answer.emplace(call()); })) {
            return R(base::fail("the desktop has shut down"));
        }
        return std::move(*answer);
    }

    // Weak, because the desktop holds its windows by shared pointer; a strong pointer back would
    // form a cycle and neither would be freed.
    std::weak_ptr<HeadlessBackend> owner_;
    // Guards the three members below. The desktop takes this mutex while holding state_mutex_, as
    // in find_window(), so code holding it must not call anything that takes state_mutex_; the two
    // threads could then block each other.
    mutable std::mutex mutex_;
    WindowSnapshot state_;
    bool destroyed_ = false;
    std::uint64_t raised_at_ = 0;

    // Must be called without mutex_, since the desktop answers with set_raised_at(), which locks
    // it.
    void raise() {
        if (auto owner = owner_.lock()) owner->raise(*this);
    }
};

// ---- tray ------------------------------------------------------------------

class HeadlessBackend::Tray final : public NativeTray {
public:
    Tray(TraySnapshot state, TrayHandlers handlers) : state_(std::move(state)), handlers_(std::move(handlers)) {}
    base::Status set_menu(std::vector<TrayMenuItem> menu) override {
        std::lock_guard guard(mutex_);
        state_.menu = std::move(menu);
        return base::ok();
    }
    base::Status set_tooltip(const std::string& tooltip) override {
        std::lock_guard guard(mutex_);
        state_.tooltip = tooltip;
        return base::ok();
    }
    TraySnapshot snapshot() const {
        std::lock_guard guard(mutex_);
        return state_;
    }
    // Needs no lock, because the class does not write handlers_ after the constructor. The
    // reference lives as long as the tray, so callers keep a shared pointer to it while they use
    // it.
    const TrayHandlers& handlers() const { return handlers_; }

private:
    mutable std::mutex mutex_;
    TraySnapshot state_;
    TrayHandlers handlers_;
};

// ---- backend ---------------------------------------------------------------

HeadlessBackend::HeadlessBackend() {
    // There is a monitor from the start because create_window() and user_set_state() take the
    // first one without asking. set_monitors() keeps this rule by ignoring an empty list.
    Monitor primary;
    primary.name = "HEADLESS-1";
    primary.bounds = PhysicalRect{{0, 0}, {1920, 1080}};
    // The work area is 40 pixels shorter than the monitor, which makes a maximised window (1040
    // high) differ from a fullscreen one (1080 high).
    primary.work_area = PhysicalRect{{0, 0}, {1920, 1040}};
    primary.scale_factor = 1.0;
    monitors_.push_back(primary);
}

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::set_callbacks(BackendCallbacks callbacks) {
    std::lock_guard guard(state_mutex_);
    callbacks_ = std::move(callbacks);
}

// Makes the calling thread the main thread and stays until quit(), whose code it returns. ended_
// is not reset, so post() refuses tasks for good afterwards.
int HeadlessBackend::run(std::function<void()> on_ready) {
    std::unique_lock lock(loop_mutex_);
    main_thread_ = std::this_thread::get_id();
    started_ = true;
    // Put at the front so that it runs before tasks posted ahead of the start, which post()
    // accepts and keeps.
    queue_.push_front(std::move(on_ready));
    while (true) {
        loop_wake_.wait(lock, [&] { return quit_requested_ || !queue_.empty(); });
        // Quitting beats the queue: tasks still waiting are dropped, not finished.
        if (quit_requested_) break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released. Otherwise the queue could look empty while its last
        // task still runs, and wait_main_idle() would return too early.
        running_task_ = true;
        // The task runs unlocked, because it may well call post(), quit() or a window, each of
        // which takes loop_mutex_.
        lock.unlock();
        task();
        lock.lock();
        running_task_ = false;
        // If the task posted another one, the queue is not empty and the waiters sleep on.
        if (queue_.empty() || quit_requested_) loop_idle_.notify_all();
    }
    ended_ = true;
    queue_.clear();
    loop_idle_.notify_all();
    // Wakes threads in run_window_call() whose task was just dropped, so that they give up instead
    // of waiting forever.
    window_call_done_.notify_all();
    return exit_code_;
}

// Returns false once quitting has begun, and the task is then not kept. Callers that owe someone
// an answer must check this, as page_invoke() does.
bool HeadlessBackend::post(std::function<void()> task) {
    std::lock_guard guard(loop_mutex_);
    if (ended_ || quit_requested_) return false;
    ++posted_;
    queue_.push_back(std::move(task));
    loop_wake_.notify_one();
    return true;
}

void HeadlessBackend::quit(int code) {
    std::lock_guard guard(loop_mutex_);
    // The first call decides the exit code: after quit(1), a quit(2) changes nothing. A task that
    // is running is still finished.
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    loop_wake_.notify_all();
    window_call_done_.notify_all();
}

// False for every thread until run() has started, because main_thread_ is not set before that.
bool HeadlessBackend::on_main_thread() const {
    std::lock_guard guard(loop_mutex_);
    return started_ && std::this_thread::get_id() == main_thread_;
}

// Waits until the queue is empty and no task runs, or the loop has ended. Must not be called from
// a task on the loop, which would be waiting for its own end.
void HeadlessBackend::wait_main_idle() {
    std::unique_lock lock(loop_mutex_);
    loop_idle_.wait(lock, [&] { return ended_ || (started_ && queue_.empty() && !running_task_); });
}

// The same condition as wait_main_idle() without the wait. Another thread can post right after, so
// the answer holds only for the moment it is given.
bool HeadlessBackend::main_idle() const {
    std::lock_guard guard(loop_mutex_);
    return ended_ || (started_ && queue_.empty() && !running_task_);
}

// Counts accepted tasks, including those that carry a waiting window call. The ready function of
// run() bypasses post() and is not counted.
std::uint64_t HeadlessBackend::posted_count() const {
    std::lock_guard guard(loop_mutex_);
    return posted_;
}

bool HeadlessBackend::ended() const {
    std::lock_guard guard(loop_mutex_);
    return ended_;
}

base::Result<std::shared_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowDescription& description) {
    std::lock_guard guard(state_mutex_);
    // A planned failure hits one attempt only. The text is copied first because erasing the entry
    // destroys it, and the next attempt with this label succeeds.
    if (auto failing = failing_windows_.find(description.label); failing != failing_windows_.end()) {
        std::string error = failing->second;
        failing_windows_.erase(failing);
        return base::fail(error);
    }
    const Monitor& primary = monitors_.front();
    WindowSnapshot state;
    state.label = description.label;
    state.url = description.url;
    state.title = description.title;
    state.visible = description.visible;
    state.decorations = description.decorations;
    state.transparent = description.transparent;
    state.always_on_top = description.always_on_top;
    state.skip_taskbar = description.skip_taskbar;
    state.focusable = description.focusable;
    state.shadow = description.shadow;
    state.visible_on_all_workspaces = description.visible_on_all_workspaces;
    state.min_size = description.min_size;
    // The simulated page starts loading as soon as its window exists.
    state.page_loads = 1;
    // Only a page in a hidden window can wait; a visible window loads its page whatever the
    // description asks.
    state.page_waiting = description.page_when_needed && !description.visible;
    // The primary monitor's scale applies even when the given position lies on another monitor.
    state.size = PhysicalSize{to_physical(description.size.width, primary.scale_factor),
                              to_physical(description.size.height, primary.scale_factor)};
    if (description.position) {
        state.position = *description.position;
    } else {
        const auto& area = primary.work_area;
        // Centres the window in the work area: 800x600 in 1920x1040 lands at (560, 220). The sizes
        // are made signed first, because a window wider than the area must give a negative offset;
        // 2000 wide gives -40, where unsigned subtraction would wrap.
        state.position.x = area.position.x + (static_cast<std::int32_t>(area.size.width) -
                                              static_cast<std::int32_t>(state.size.width)) / 2;
        state.position.y = area.position.y + (static_cast<std::int32_t>(area.size.height) -
                                              static_cast<std::int32_t>(state.size.height)) / 2;
    }
    // Works only if the backend itself is owned by a shared pointer. Otherwise the weak pointer is
    // empty and calls such as set_focus() answer that the desktop is gone.
    auto window = std::make_shared<Window>(weak_from_this(), std::move(state));
    // A new window starts on top. raise() cannot be used here, as it would lock state_mutex_ a
    // second time.
    window->set_raised_at(++raises_);
    // Replaces an earlier window with the same label, so lookups and lists know only the new one
    // from here on.
    windows_[description.label] = window;
    return std::static_pointer_cast<NativeWindow>(window);
}

void HeadlessBackend::set_default_icon(const std::vector<std::uint8_t>& rgba) {
    std::lock_guard guard(state_mutex_);
    default_icon_ = rgba;
}

std::vector<std::uint8_t> HeadlessBackend::default_icon() const {
    std::lock_guard guard(state_mutex_);
    return default_icon_;
}

std::vector<Monitor> HeadlessBackend::monitors() {
    std::lock_guard guard(state_mutex_);
    return monitors_;
}

// The first monitor in the list is the primary one.
std::optional<Monitor> HeadlessBackend::primary_monitor() {
    std::lock_guard guard(state_mutex_);
    if (monitors_.empty()) return std::nullopt;
    return monitors_.front();
}

namespace {

// Gives the length two ranges share, or 0 when they lie apart. A range from 1900 of length 100 and
// one from 1920 of length 1920 share min(2000, 3840) - max(1900, 1920) = 80.
std::int64_t overlap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length) {
    return std::max<std::int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

// The monitor a rectangle overlaps most; when it overlaps none, the one whose
// bounds lie nearest to its centre.
std::optional<Monitor> monitor_for(const std::vector<Monitor>& monitors, const PhysicalRect& rect) {
    const Monitor* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& monitor : monitors) {
        const auto& b = monitor.bounds;
        const std::int64_t area = overlap(rect.position.x, rect.size.width, b.position.x, b.size.width) *
                                  overlap(rect.position.y, rect.size.height, b.position.y, b.size.height);
        // The strict comparison lets the earlier monitor win a tie and keeps a monitor with no
        // overlap from being chosen. With an edge at 1920, a window from 1900 to 2000 has 20
        // columns on the left and 80 on the right, so the right monitor wins.
        if (area > best_area) {
            best = &monitor;
            best_area = area;
        }
    }
    if (best != nullptr) return *best;
    const std::int64_t cx = rect.position.x + static_cast<std::int64_t>(rect.size.width) / 2;
    const std::int64_t cy = rect.position.y + static_cast<std::int64_t>(rect.size.height) / 2;
    std::int64_t best_distance = 0;
    for (const auto& monitor : monitors) {
        const auto& b = monitor.bounds;
        const std::int64_t right = b.position.x + static_cast<std::int64_t>(b.size.width);
        const std::int64_t bottom = b.position.y + static_cast<std::int64_t>(b.size.height);
        // The right edge lies one past the last pixel, hence the + 1: with right = 1920, a centre
        // at 1919 is inside with distance 0, and one at 1930 is 11 away.
        const std::int64_t dx = cx < b.position.x ? b.position.x - cx : (cx >= right ? cx - right + 1 : 0);
        const std::int64_t dy = cy < b.position.y ? b.position.y - cy : (cy >= bottom ? cy - bottom + 1 : 0);
        // Squared distances sort in the same order as real ones, so no root is needed.
        const std::int64_t distance = dx * dx + dy * dy;
        // The null test accepts the first monitor at any distance, so a list that is not empty
        // yields a result.
        if (best == nullptr || distance < best_distance) {
            best = &monitor;
            best_distance = distance;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace

std::optional<Monitor> HeadlessBackend::active_window_monitor() {
    // Another program's focused window goes before our own. Both values are copied in a short
    // block because live_windows() takes state_mutex_ again.
    std::optional<PhysicalRect> focused;
    std::vector<Monitor> monitors;
    {
        std::lock_guard guard(state_mutex_);
        focused = other_program_focus_;
        monitors = monitors_;
    }
    if (!focused) {
        for (const auto& window : live_windows()) {
            const auto state = window->snapshot();
            if (state.focused && state.visible) focused = PhysicalRect{state.position, state.size};
        }
    }
    if (!focused) return std::nullopt;
    return monitor_for(monitors, *focused);
}

// Simulates the focus moving to a window outside this program. An empty value takes the focus from
// our windows without giving it to a known place.
void HeadlessBackend::focus_other_program(std::optional<PhysicalRect> bounds) {
    auto self = shared_from_this();
    post([self, bounds] {
        std::vector<std::string> lost;
        for (auto& window : self->live_windows()) {
            bool had_focus = false;
            (void)window->change([&](WindowSnapshot& s) {
                had_focus = s.focused;
                s.focused = false;
            });
            if (had_focus) lost.push_back(window->snapshot().label);
        }
        {
            std::lock_guard guard(self->state_mutex_);
            self->other_program_focus_ = bounds;
        }
        // Sent only after all flags and the new bounds are stored, so a handler that asks for the
        // active monitor already gets the new answer.
        for (const auto& label : lost) {
            WindowEvent event;
            event.kind = WindowEventKind::Unfocused;
            self->window_event(label, event);
        }
    });
}

// Called when one of our windows is focused. Bounds left behind would go on winning in
// active_window_monitor().
void HeadlessBackend::take_focus_from_other_program() {
    std::lock_guard guard(state_mutex_);
    other_program_focus_.reset();
}

PhysicalPosition HeadlessBackend::cursor_position() {
    std::lock_guard guard(state_mutex_);
    return cursor_;
}

// Opens nothing: the target is noted, the observer is told on the calling thread, and the call
// succeeds.
base::Status HeadlessBackend::open_with_default_handler(const std::string& target) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard guard(state_mutex_);
        opener_calls_.push_back(target);
        observer = opener_observer_;
    }
    if (observer) observer(target);
    return base::ok();
}

void HeadlessBackend::set_opener_observer(std::function<void(const std::string& target)> observer) {
    std::lock_guard guard(state_mutex_);
    opener_observer_ = std::move(observer);
}

std::vector<std::string> HeadlessBackend::opener_calls() const {
    std::lock_guard guard(state_mutex_);
    return opener_calls_;
}

base::Result<std::shared_ptr<NativeTray>> HeadlessBackend::create_tray(const TrayDescription& description,
                                                                       TrayHandlers handlers) {
    std::lock_guard guard(state_mutex_);
    // Like a window's planned failure, this one is used up by the first attempt.
    if (failing_tray_) {
        std::string error = *failing_tray_;
        failing_tray_.reset();
        return base::fail(error);
    }
    // The desktop remembers one tray. Creating another replaces it, and later clicks and snapshots
    // go to the new one.
    tray_ = std::make_shared<Tray>(TraySnapshot{description.id, description.tooltip, description.menu},
                                   std::move(handlers));
    return std::static_pointer_cast<NativeTray>(tray_);
}

void HeadlessBackend::set_delivery_observer(std::function<void(const PageDelivery&)> observer) {
    std::lock_guard guard(state_mutex_);
    observer_ = std::move(observer);
}

void HeadlessBackend::fail_window_creation(const std::string& label, const std::string& error) {
    std::lock_guard guard(state_mutex_);
    failing_windows_[label] = error;
}

// Makes the next changes of one window fail. A new plan replaces the old one for that label, and a
// count of zero or less cancels it.
void HeadlessBackend::fail_window_changes(const std::string& label, const std::string& error, int times) {
    std::lock_guard guard(failing_changes_mutex_);
    if (times > 0) {
        failing_changes_[label] = {error, times};
    } else {
        failing_changes_.erase(label);
    }
}

std::optional<std::string> HeadlessBackend::take_change_failure(const std::string& label) {
    std::lock_guard guard(failing_changes_mutex_);
    auto found = failing_changes_.find(label);
    if (found == failing_changes_.end()) return std::nullopt;
    std::string error = found->second.first;
    // Counts down and removes the plan at the end: with times = 2 the first call leaves 1, the
    // second reaches 0 and erases the entry, and the third finds nothing.
    if (--found->second.second <= 0) failing_changes_.erase(found);
    return error;
}

void HeadlessBackend::fail_tray_creation(const std::string& error) {
    std::lock_guard guard(state_mutex_);
    failing_tray_ = error;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
    // An empty list is ignored, because other code takes the first monitor without a test.
    if (monitors.empty()) return;
    std::vector<std::pair<std::string, double>> before;
    for (const auto& window : live_windows()) {
        // The old scales must be noted before the list is swapped, since scale_factor() works them
        // out from the current monitors. The lock is not held here because scale_at() takes it.
        if (auto scale = window->scale_factor()) before.emplace_back(window->label(), *scale);
    }
    {
        std::lock_guard guard(state_mutex_);
        monitors_ = std::move(monitors);
    }
    // As on a real desktop, a window whose monitor's scale changed hears of it.
    auto self = shared_from_this();
    for (const auto& [label, old_scale] : before) {
        auto window = find_window(label);
        if (!window) continue;
        auto scale = window->scale_factor();
        // Comparing floating-point numbers exactly is fine here: both are copies of stored monitor
        // values, or the same fixed fallback, not results of arithmetic.
        if (!scale || *scale == old_scale) continue;
        // The scale is captured now, so the event reports this change even if the monitors change
        // again before the task runs.
        post([self, label, scale = *scale] {
            if (!self->find_window(label)) return;
            WindowEvent event;
            event.kind = WindowEventKind::ScaleChanged;
            event.scale_factor = scale;
            self->window_event(label, event);
        });
    }
}

// Right and bottom edges are excluded, so a point at x = 1920 belongs to the monitor that starts
// there and not to the one that ends there. A point outside all monitors gets the primary
// monitor's scale.
double HeadlessBackend::scale_at(PhysicalPosition point) const {
    std::lock_guard guard(state_mutex_);
    for (const auto& monitor : monitors_) {
        const auto& b = monitor.bounds;
        if (point.x >= b.position.x && point.y >= b.position.y &&
            point.x < b.position.x + static_cast<std::int64_t>(b.size.width) &&
            point.y < b.position.y + static_cast<std::int64_t>(b.size.height)) {
            return monitor.scale_factor;
        }
    }
    return monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
}

void HeadlessBackend::set_cursor_position(PhysicalPosition position) {
    std::lock_guard guard(state_mutex_);
    cursor_ = position;
}

// Keeps a history limited by both count and payload bytes, dropping the oldest first. The observer
// still sees each delivery, whatever the limits drop.
void HeadlessBackend::record(PageDelivery delivery) {
    std::function<void(const PageDelivery&)> observer;
    bool first_drop = false;
    {
        std::lock_guard guard(state_mutex_);
        delivery_bytes_ += delivery.payload_json.size();
        deliveries_.push_back(delivery);
        // At least one entry stays, so a single payload larger than the byte limit is kept until
        // the next one arrives.
        while (deliveries_.size() > 1 &&
               (deliveries_.size() > kKeptDeliveries || delivery_bytes_ > kKeptDeliveryBytes)) {
            // Must take off exactly what was added for this entry, or the byte total would drift
            // away from the list.
            delivery_bytes_ -= deliveries_.front().payload_json.size();
            deliveries_.pop_front();
            // The old count is compared before it grows, so this is true for the very first drop
            // only and the notice is logged once.
            if (dropped_deliveries_++ == 0) first_drop = true;
        }
        observer = observer_;
    }
    if (first_drop) {
        base::log_line("headless", "the pages keep only their latest deliveries from now on; older ones are dropped");
    }
    if (observer) observer(delivery);
}

// A destroyed window may still be in the map and counts as missing. The window's mutex is taken
// inside state_mutex_ here, which fixes the order for all code that needs both.
std::shared_ptr<HeadlessBackend::Window> HeadlessBackend::find_window(const std::string& label) const {
    std::lock_guard guard(state_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end() || found->second->destroyed()) return nullptr;
    return found->second;
}

// Calls the handler directly on the current thread. The code here reaches it from posted tasks, so
// handlers run on the loop.
void HeadlessBackend::window_event(const std::string& label, const WindowEvent& event) {
    std::function<void(const std::string&, const WindowEvent&)> handler;
    {
        std::lock_guard guard(state_mutex_);
        handler = callbacks_.on_window_event;
    }
    if (handler) handler(label, event);
}

void HeadlessBackend::page_invoke(const std::string& label, const std::string& name, base::Json payload,
                                  Responder on_reply) {
    auto self = shared_from_this();
    // The payload is moved, but on_reply is copied, because the refusal at the end still needs it
    // when the task was not accepted. The lambda is mutable so that it can move its captures on.
    bool posted = post([self, label, name, payload = std::move(payload), on_reply]() mutable {
        auto window = self->find_window(label);
        if (!window) {
            // The inner quotes make the text a JSON string. page_message() sends its error as
            // plain text.
            on_reply(Reply{false, "\"no page is loaded in the window `" + label + "`\""});
            return;
        }
        window->bridge.invoke(name, std::move(payload), self->callbacks(), std::move(on_reply));
    });
    if (!posted) on_reply(Reply{false, "\"the program has ended\""});
}

// The counterpart of page_invoke() for raw message text: the bridge takes the text as a whole
// instead of a name with a payload.
void HeadlessBackend::page_message(const std::string& label, std::string text, BridgeReply on_answer) {
    auto self = shared_from_this();
    bool posted = post([self, label, text = std::move(text), on_answer]() mutable {
        auto window = self->find_window(label);
        if (!window) {
            on_answer(BridgeAnswer{BridgeAnswer::Kind::Error, "no page is loaded in the window `" + label + "`"});
            return;
        }
        // The simulated desktop's pages are always of our origin.
        window->bridge.handle(text, true, self->callbacks(), std::move(on_answer));
    });
    if (!posted) on_answer(BridgeAnswer{BridgeAnswer::Kind::Error, "the program has ended"});
}

BackendCallbacks HeadlessBackend::callbacks() const {
    std::lock_guard guard(state_mutex_);
    return callbacks_;
}

// Plays a user closing the window: the handler may refuse, and otherwise the window is destroyed
// and reported as such.
void HeadlessBackend::user_close(const std::string& label) {
    auto self = shared_from_this();
    post([self, label] {
        auto window = self->find_window(label);
        if (!window) return;
        bool prevented = false;
        WindowEvent event;
        event.kind = WindowEventKind::CloseRequested;
        // Points to a local variable of this task, so a handler must decide before it returns and
        // must not keep the pointer.
        event.prevent_close = &prevented;
        self->window_event(label, event);
        if (prevented) return;
        (void)window->destroy();
        // Sent after the destruction, so find_window() already returns nothing for this label
        // while the handler runs.
        WindowEvent destroyed;
        destroyed.kind = WindowEventKind::Destroyed;
        self->window_event(label, destroyed);
    });
}

// Shifts the content inside the window without sending an event. It lasts until set_frame() clears
// it; moving or resizing the window leaves it in place.
void HeadlessBackend::displace_content_frame(const std::string& label, PhysicalRect relative) {
    auto self = shared_from_this();
    post([self, label, relative] {
        if (auto window = self->find_window(label)) {
            (void)window->change([&](WindowSnapshot& s) { s.displaced_content = relative; });
        }
    });
}

void HeadlessBackend::user_move(const std::string& label, PhysicalPosition position) {
    auto self = shared_from_this();
    post([self, label, position] {
        // Looked up inside the task, because an earlier task in the queue may have closed the
        // window.
        auto window = self->find_window(label);
        if (!window) return;
        (void)window->set_position(position);
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.position = position;
        self->window_event(label, event);
    });
}

// Sends a Moved event without moving the window, so the reported position can differ from the one
// outer_position() returns.
void HeadlessBackend::report_stale_move(const std::string& label, PhysicalPosition position) {
    auto self = shared_from_this();
    post([self, label, position] {
        if (!self->find_window(label)) return;
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.position = position;
        self->window_event(label, event);
    });
}

// The size is stored before the event goes out, so a handler that asks for it reads the new value.
void HeadlessBackend::user_resize(const std::string& label, PhysicalSize size) {
    auto self = shared_from_this();
    post([self, label, size] {
        auto window = self->find_window(label);
        if (!window) return;
        (void)window->set_size(size);
        WindowEvent event;
        event.kind = WindowEventKind::Resized;
        event.size = size;
        self->window_event(label, event);
    });
}

void HeadlessBackend::user_focus(const std::string& label) {
    auto self = shared_from_this();
    post([self, label] {
        auto window = self->find_window(label);
        if (!window) return;
        // set_focus() posts the Unfocused events itself, so the Focused event posted below lines
        // up behind them. A failed call reports nothing.
        if (!window->set_focus()) return;
        // After the window that lost the focus heard of it, as on a real desktop.
        self->post([self, label] {
            // Tested again, since a handler of the loss events may have closed this window in the
            // meantime.
            if (!self->find_window(label)) return;
            WindowEvent event;
            event.kind = WindowEventKind::Focused;
            self->window_event(label, event);
        });
    });
}

void HeadlessBackend::post_unfocused(std::vector<std::string> labels) {
    auto self = shared_from_this();
    post([self, labels = std::move(labels)] {
        for (const auto& label : labels) {
            // A window destroyed since the focus moved hears nothing more.
            if (!self->find_window(label)) continue;
            WindowEvent event;
            event.kind = WindowEventKind::Unfocused;
            self->window_event(label, event);
        }
    });
}

void HeadlessBackend::tray_click(const std::string& item_id) {
    auto self = shared_from_this();
    post([self, item_id] {
        // The copied pointer keeps the tray and its handlers alive while the handler runs, even if
        // that handler creates a new tray. The item id is passed on without looking it up in the
        // menu.
        std::shared_ptr<Tray> tray;
        {
            std::lock_guard guard(self->state_mutex_);
            tray = self->tray_;
        }
        if (tray && tray->handlers().on_menu) tray->handlers().on_menu(item_id);
    });
}

void HeadlessBackend::tray_icon_event(TrayIconEventKind kind) {
    auto self = shared_from_this();
    post([self, kind] {
        std::shared_ptr<Tray> tray;
        {
            std::lock_guard guard(self->state_mutex_);
            tray = self->tray_;
        }
        if (tray && tray->handlers().on_icon) tray->handlers().on_icon(kind);
    });
}

// Unlike the simulated user actions, this calls the handler at once on the caller's thread. It
// does not stop the loop itself; that takes a call to quit().
void HeadlessBackend::platform_exit_request(int code) {
    std::function<void(int)> handler;
    {
        std::lock_guard guard(state_mutex_);
        handler = callbacks_.on_exit_requested;
    }
    if (handler) handler(code);
}

// Returns the entries that are still kept, oldest first; dropped_deliveries() tells how many went
// before them.
std::vector<PageDelivery> HeadlessBackend::deliveries() const {
    std::lock_guard guard(state_mutex_);
    return {deliveries_.begin(), deliveries_.end()};
}

std::uint64_t HeadlessBackend::dropped_deliveries() const {
    std::lock_guard guard(state_mutex_);
    return dropped_deliveries_;
}

// Returns shared pointers so that callers can loop without the lock. They need that, because many
// window calls come back to the desktop and take state_mutex_.
std::vector<std::shared_ptr<HeadlessBackend::Window>> HeadlessBackend::live_windows() const {
    std::vector<std::shared_ptr<Window>> windows;
    std::lock_guard guard(state_mutex_);
    for (const auto& [label, window] : windows_) {
        if (!window->destroyed()) windows.push_back(window);
    }
    return windows;
}

// Each raise takes the next number, so the latest one is on top. The desktop lock is released
// before the window's own is taken.
void HeadlessBackend::raise(Window& window) {
    std::uint64_t order = 0;
    {
        std::lock_guard guard(state_mutex_);
        order = ++raises_;
    }
    window.set_raised_at(order);
}

// Builds the whole order anew, bottom to top. With A, B, C stacked and C placed below A, the list
// becomes C, A, B; if raises_ was 7, they get 8, 9 and 10. The always_on_top setting still sorts
// before these numbers.
void HeadlessBackend::restack_below(Window& window, const Window& other) {
    auto stacked = stacked_windows();
    std::vector<std::shared_ptr<Window>> order;
    for (auto& entry : stacked) {
        if (entry.get() == &window) continue;
        if (entry.get() == &other) {
            for (auto& again : stacked) {
                if (again.get() == &window) order.push_back(again);
            }
        }
        order.push_back(entry);
    }
    std::uint64_t base = 0;
    {
        std::lock_guard guard(state_mutex_);
        base = raises_;
        // Reserves the whole block of numbers at once, so a raise from another thread gets a
        // higher number and ends up above these windows.
        raises_ += order.size();
    }
    for (std::size_t i = 0; i < order.size(); ++i) order[i]->set_raised_at(base + 1 + i);
}

std::uint32_t HeadlessBackend::double_click_time_ms() {
    std::lock_guard guard(state_mutex_);
    return double_click_ms_;
}

void HeadlessBackend::set_double_click_time_ms(std::uint32_t ms) {
    std::lock_guard guard(state_mutex_);
    double_click_ms_ = ms;
}

// With waiting on, window calls from other threads run on the loop. The hook is told the window's
// label on the calling thread before the call is queued.
void HeadlessBackend::set_window_calls_wait_for_loop(bool wait, std::function<void(const std::string&)> before_wait) {
    std::lock_guard guard(loop_mutex_);
    window_calls_wait_ = wait;
    before_window_call_waits_ = std::move(before_wait);
}

// Runs the call here or on the loop, and returns true only when it has finished. False means that
// it did not run and will not run later.
bool HeadlessBackend::run_window_call(const std::string& label, const std::function<void()>& call) {
    bool waits = false;
    std::function<void(const std::string&)> before_wait;
    {
        std::lock_guard guard(loop_mutex_);
        // A call on the loop's own thread must run directly, since the loop is busy with the
        // caller and would never reach a queued one. Before the start and after quitting, there is
        // no loop to serve it.
        const bool elsewhere = started_ && !ended_ && !quit_requested_ && std::this_thread::get_id() != main_thread_;
        waits = window_calls_wait_ && elsewhere;
        before_wait = before_window_call_waits_;
    }
    if (!waits) {
        call();
        return true;
    }
    if (before_wait) before_wait(label);
    // The caller waits until the loop ran the call, so the call may use its frame. A call
    // the loop never started is given up once the loop ends or is told to quit.
    struct Progress {
        // All three flags are read and written under loop_mutex_. Once running is set, the caller
        // must stay until done is set, because the call uses its stack frame.
        bool running = false;
        bool done = false;
        bool abandoned = false;
    };
    // Shared, because the task can outlive the caller's frame. The call itself is captured by
    // reference and may be touched only while the caller waits.
    auto progress = std::make_shared<Progress>();
    std::weak_ptr<HeadlessBackend> weak = weak_from_this();
    const bool posted = post([weak, progress, &call] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->loop_mutex_);
            // Testing this flag and setting running happen under one lock, the same the caller
            // gives up under. So either the call starts and the caller waits for it, or the caller
            // leaves and the call does not start.
            if (progress->abandoned) return;
            progress->running = true;
        }
        // Runs unlocked, since the call takes the window's mutex and may need loop_mutex_ itself.
        call();
        {
            std::lock_guard guard(self->loop_mutex_);
            progress->done = true;
        }
        self->window_call_done_.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(loop_mutex_);
    // Quitting ends the wait only for a call that has not started; a running one is waited for to
    // its end.
    window_call_done_.wait(lock, [&] { return progress->done || ((quit_requested_ || ended_) && !progress->running); });
    // Tested first, because the call may have finished just as the loop was told to quit, and that
    // still counts as success.
    if (progress->done) return true;
    progress->abandoned = true;
    return false;
}

// Lists live windows from bottom to top, including hidden and minimised ones.
std::vector<std::shared_ptr<HeadlessBackend::Window>> HeadlessBackend::stacked_windows() const {
    struct Entry {
        bool above;
        std::uint64_t raised_at;
        std::shared_ptr<Window> window;
    };
    std::vector<Entry> entries;
    for (auto& window : live_windows()) {
        // The sort keys are copied first. Read during the sort, they could change on another
        // thread and make the comparisons contradict each other.
        entries.push_back(Entry{window->snapshot().always_on_top, window->raised_at(), window});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // always_on_top decides first, the raise number second: an always-on-top window with
        // number 3 lies above a normal one with number 9.
        return std::tie(a.above, a.raised_at) < std::tie(b.above, b.raised_at);
    });
    std::vector<std::shared_ptr<Window>> out;
    for (auto& entry : entries) out.push_back(std::move(entry.window));
    return out;
}

std::vector<WindowSnapshot> HeadlessBackend::window_snapshots() const {
    std::vector<WindowSnapshot> out;
    for (const auto& window : live_windows()) out.push_back(window->snapshot());
    const auto stacked = stacked_windows();
    for (auto& snapshot : out) {
        for (std::size_t i = 0; i < stacked.size(); ++i) {
            // Index 0 is the bottom window. Matching goes by label because the snapshots and the
            // stack are two separate lists.
            if (stacked[i]->label() == snapshot.label) snapshot.stack_index = static_cast<std::uint32_t>(i);
        }
    }
    return out;
}

// Goes through the full list because the stack index depends on the other windows. A destroyed
// window gives no value.
std::optional<WindowSnapshot> HeadlessBackend::window_snapshot(const std::string& label) const {
    for (auto& snapshot : window_snapshots()) {
        if (snapshot.label == label) return snapshot;
    }
    return std::nullopt;
}

namespace {

// The right and bottom edges are outside, so a rectangle without width or height contains nothing.
// The sums use 64 bits to avoid overflow.
bool contains(const PhysicalRect& rect, std::int64_t x, std::int64_t y) {
    return x >= rect.position.x && y >= rect.position.y && x < rect.position.x + std::int64_t{rect.size.width} &&
           y < rect.position.y + std::int64_t{rect.size.height};
}

}  // namespace

// Finds the window that a pointer at this point would hit, searching from the top down.
std::optional<std::string> HeadlessBackend::window_at(PhysicalPosition point) const {
    auto stacked = stacked_windows();
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
        const auto s = (*it)->snapshot();
        if (!s.visible || s.minimized || s.ignore_cursor_events) continue;
        if (!contains(PhysicalRect{s.position, s.size}, point.x, point.y)) continue;
        if (s.input_region) {
            // The region is in the window's own pixels; outside it the pointer reaches what lies below.
            const std::int64_t x = std::int64_t{point.x} - s.position.x;
            const std::int64_t y = std::int64_t{point.y} - s.position.y;
            // For a window at (100, 50), the point (130, 90) is tested as (30, 40). An empty
            // region has no match, so the search goes on below the window.
            const bool inside = std::any_of(s.input_region->begin(), s.input_region->end(),
                                            [&](const PhysicalRect& rect) { return contains(rect, x, y); });
            if (!inside) continue;
        }
        return s.label;
    }
    return std::nullopt;
}

// Plays the user minimising, maximising or restoring a window. Flags and geometry are stored
// first, and the events follow for what really changed.
void HeadlessBackend::user_set_state(const std::string& label, UserWindowState state) {
    auto self = shared_from_this();
    post([self, label, state] {
        auto window = self->find_window(label);
        if (!window) return;
        const auto before = window->snapshot();
        // Starts as the current geometry and stays so when minimising, which therefore sends
        // neither Moved nor Resized.
        PhysicalRect geometry{before.position, before.size};
        if (state == UserWindowState::Minimized) {
            (void)window->change([](WindowSnapshot& s) {
                s.minimized = true;
                s.focused = false;
            });
        } else if (state == UserWindowState::Normal) {
            (void)window->change([](WindowSnapshot& s) {
                s.minimized = false;
                s.maximized = false;
                s.fullscreen = false;
            });
            if (window->restore_geometry) geometry = *window->restore_geometry;
            // Cleared after use, so restoring a window that is already normal leaves it where it
            // is.
            window->restore_geometry.reset();
        } else {
            // Maximised fills the work area of the window's monitor, fullscreen the whole monitor.
            Monitor monitor = self->monitors().front();
            // The first monitor holding the window's top-left corner is taken; if none does, the
            // primary one stays chosen.
            for (const auto& candidate : self->monitors()) {
                if (contains(candidate.bounds, before.position.x, before.position.y)) {
                    monitor = candidate;
                    break;
                }
            }
            // Saved only when leaving the normal state. Going from maximised to fullscreen keeps
            // the first geometry, so restoring returns to the original place and not to the
            // maximised one.
            if (!before.maximized && !before.fullscreen) window->restore_geometry = geometry;
            const bool full = state == UserWindowState::Fullscreen;
            geometry = full ? monitor.bounds : monitor.work_area;
            (void)window->change([full](WindowSnapshot& s) {
                s.minimized = false;
                s.maximized = !full;
                s.fullscreen = full;
            });
        }
        (void)window->change([&](WindowSnapshot& s) {
            s.position = geometry.position;
            s.size = geometry.size;
        });
        if (before.focused && state == UserWindowState::Minimized) {
            WindowEvent unfocused;
            unfocused.kind = WindowEventKind::Unfocused;
            self->window_event(label, unfocused);
        }
        // Compared with the state before the change, so no event reports an unchanged value. A
        // window of 800x600 at (560, 220), maximised on the starting monitor, goes to 1920x1040 at
        // (0, 0) and gets both events.
        if (!(geometry.position == before.position)) {
            WindowEvent moved;
            moved.kind = WindowEventKind::Moved;
            moved.position = geometry.position;
            self->window_event(label, moved);
        }
        if (!(geometry.size == before.size)) {
            WindowEvent resized;
            resized.kind = WindowEventKind::Resized;
            resized.size = geometry.size;
            self->window_event(label, resized);
        }
    });
}

std::optional<TraySnapshot> HeadlessBackend::tray_snapshot() const {
    std::lock_guard guard(state_mutex_);
    if (!tray_) return std::nullopt;
    // Takes the tray's mutex while holding state_mutex_. The tray's methods do not call the
    // desktop, so the reverse order does not occur.
    return tray_->snapshot();
}

}  // namespace shell::headless
