#include "shell/gtk/crash_reload.hpp"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "shell/gtk/crash_policy.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/memory_collection.hpp"

namespace shell::gtk {

namespace {

// A view's pending reload; the view is held weakly, its window may close meanwhile.
struct Pending {
    GWeakRef* view = nullptr;
    std::function<void()> reload;
};

void run_if_alive(Pending& pending) {
    if (auto* view = g_weak_ref_get(pending.view)) {
        pending.reload();
        g_object_unref(view);
    }
    g_weak_ref_clear(pending.view);
    delete pending.view;
    pending.view = nullptr;
}

}  // namespace

struct PageReloads {
    // The first view's window, then the others once its new view has committed.
    std::vector<Pending> first;
    std::vector<Pending> others;
    bool waiting_for_first = false;
    bool run_queued = false;
    // When the web process died lately, and whether the pages were let go for good.
    std::deque<std::int64_t> deaths;
    bool given_up = false;
    gulong first_handler = 0;
    GWeakRef watched;

    PageReloads() { g_weak_ref_init(&watched, nullptr); }
    ~PageReloads() {
        for (auto* list : {&first, &others}) {
            for (Pending& pending : *list) {
                g_weak_ref_clear(pending.view);
                delete pending.view;
            }
        }
        g_weak_ref_clear(&watched);
    }
    PageReloads(const PageReloads&) = delete;
    PageReloads& operator=(const PageReloads&) = delete;

    void release_others() {
        waiting_for_first = false;
        if (auto* view = g_weak_ref_get(&watched)) {
            if (first_handler != 0) g_signal_handler_disconnect(view, first_handler);
            g_object_unref(view);
        }
        first_handler = 0;
        g_weak_ref_set(&watched, nullptr);
        auto list = std::exchange(others, {});
        for (Pending& pending : list) run_if_alive(pending);
    }
};

namespace {

// How long the other views wait for the first one at most, should its page never commit.
constexpr guint kFirstViewPatienceSeconds = 10;

using Held = std::pair<std::shared_ptr<PageReloads>, std::shared_ptr<Desktop>>;
void drop_held(gpointer data) { delete static_cast<Held*>(data); }

void on_first_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* reloads = static_cast<PageReloads*>(data);
    if (reloads->waiting_for_first && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)) {
        reloads->release_others();
    }
}

gboolean on_patience_over(gpointer data) {
    auto& reloads = *static_cast<Held*>(data)->first;
    if (reloads.waiting_for_first) reloads.release_others();
    return G_SOURCE_REMOVE;
}

// Runs once every view of the dead process has been told (their terminations
// arrive together, the first view's not necessarily first), outside the signal
// of the view being replaced.
gboolean on_run(gpointer data) {
    auto& [reloads, desktop] = *static_cast<Held*>(data);
    reloads->run_queued = false;
    auto firsts = std::exchange(reloads->first, {});
    for (Pending& pending : firsts) run_if_alive(pending);
    if (!firsts.empty() && desktop->first_view != nullptr) {
        reloads->waiting_for_first = true;
        g_weak_ref_set(&reloads->watched, desktop->first_view);
        reloads->first_handler =
            g_signal_connect(desktop->first_view, "load-changed", G_CALLBACK(on_first_load_changed), reloads.get());
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kFirstViewPatienceSeconds, on_patience_over,
                                   new Held(reloads, desktop), drop_held);
    } else if (!reloads->waiting_for_first) {
        reloads->release_others();
    }
    return G_SOURCE_REMOVE;
}

// Told once, in a window of its own: the pages that would say it are the ones gone.
void tell_pages_given_up(const Desktop& desktop) {
    const std::string text = desktop.page_failure_text ? desktop.page_failure_text() : std::string();
    if (text.empty()) return;
    GtkWidget* notice = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(notice), "Pembly Nook");
    gtk_window_set_role(GTK_WINDOW(notice), "pembly-pages-stopped");
    gtk_window_set_keep_above(GTK_WINDOW(notice), TRUE);
    g_signal_connect(notice, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(notice);
}

// Counts the death once for all the views it took, and answers whether they are reloaded.
bool reload_wanted(const std::shared_ptr<Desktop>& desktop, PageReloads& reloads) {
    if (reloads.given_up) return false;
    if (reloads.run_queued) return true;
    switch (after_crash(reloads.deaths, g_get_monotonic_time())) {
        case AfterCrash::Reload: return true;
        case AfterCrash::ReloadWithoutExtension:
            stop_memory_collection(desktop->memory_collection, desktop->web_context);
            return true;
        case AfterCrash::GiveUp: break;
    }
    reloads.given_up = true;
    base::log_line("shell", "the pages' web process died " + std::to_string(reloads.deaths.size()) +
                                " times within a minute; the pages are not reloaded again");
    tell_pages_given_up(*desktop);
    return false;
}

}  // namespace

bool reload_after_crash(const std::shared_ptr<Desktop>& desktop, WebKitWebView* view, std::function<void()> reload) {
    if (!desktop->page_reloads) desktop->page_reloads = std::make_shared<PageReloads>();
    PageReloads& reloads = *desktop->page_reloads;
    if (!reload_wanted(desktop, reloads)) return false;
    Pending pending{new GWeakRef, std::move(reload)};
    g_weak_ref_init(pending.view, view);
    (view == desktop->first_view ? reloads.first : reloads.others).push_back(std::move(pending));
    if (!reloads.run_queued) {
        reloads.run_queued = true;
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_run, new Held(desktop->page_reloads, desktop), drop_held);
    }
    return true;
}

}  // namespace shell::gtk
