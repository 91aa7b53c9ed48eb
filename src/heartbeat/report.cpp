/*
 * Keeps the latest HTML report and shows it in a window of its own. Opening stores the payload
 * first and then, on the main thread, either brings the existing window forward and sends it an
 * event or creates the window. The report itself travels separately: the page asks for it with a
 * second command, which copies the stored payload and leaves it in place. Both page commands check
 * the caller's label before they touch the shared state.
 */
#include "heartbeat/report.hpp"

#include "heartbeat/records.hpp"

#include <memory>

#include "base/strict_json.hpp"
#include "shell/app.hpp"

namespace heartbeat {
namespace {

constexpr const char* kPoisoned = "Report state poisoned";

// An absent text becomes null, so the key is still present in the answer.
base::Json optional_text(const std::optional<std::string>& text) {
    return text ? base::Json(*text) : base::Json(nullptr);
}

// The window's stay-on-top follows its focus.
void attach_focus_handler(const shell::App& app) {
    // The handler outlives this call, so it holds its own copy of the handle and not the caller's
    // reference.
    shell::App handle = app;
    app.on_window_event(kReportLabel, [handle](const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEventKind::Focused && event.kind != shell::WindowEventKind::Unfocused) return;
        // Looked up again at each event, since the window may be gone by then.
        if (auto window = handle.get_window(kReportLabel)) {
            (void)window->set_always_on_top(event.kind == shell::WindowEventKind::Focused);
        }
    });
}

// Runs on the main thread. The results of the single window steps are dropped, so a refused focus
// or title does not fail the call; a failed event or a failed creation does.
base::Status present(const shell::App& app, const ReportPayload& payload) {
    if (auto window = app.get_window(kReportLabel)) {
        (void)window->set_title(payload.title);
        (void)window->set_always_on_top(true);
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
        // The event carries no report, only the signal to fetch the one stored before this call.
        if (auto sent = app.emit_to(kReportLabel, "report://open", nullptr); !sent) {
            return base::fail("Failed to notify report window: " + sent.error());
        }
        return base::ok();
    }
    shell::WindowDescription description;
    description.label = kReportLabel;
    description.url = "index.html?report";
    description.title = payload.title;
    description.size = {1180, 840};
    description.min_size = shell::LogicalSize{720, 480};
    // A window the user reads and puts away: Escape puts it away, from the report too.
    description.closes_on_escape = true;
    auto created = app.create_window(description);
    if (!created) return base::fail("Failed to open report window: " + created.error());
    (void)created->set_always_on_top(true);
    // Only the creating path attaches the handler, so opening again while the window exists adds
    // no second one.
    attach_focus_handler(app);
    return base::ok();
}

}  // namespace

base::Result<ReportPayload> report_payload_value(const base::Json& value) {
    ReportPayload payload;
    // The order matters twice: it gives the positions in the array form, and `assign` treats
    // indexes 0 to 2 as required texts and 3 and 4 as optional ones.
    const char* names[] = {"title", "fileName", "html", "sourcePath", "accountId"};
    auto assign = [&](std::size_t index, const base::Json& member) -> base::Status {
        if (index < 3) {
            auto text = text_of(member);
            if (!text) return base::fail(text.error());
            (index == 0 ? payload.title : index == 1 ? payload.file_name : payload.html) = std::move(*text);
            return base::ok();
        }
        auto text = optional_text_of(member);
        if (!text) return base::fail(text.error());
        (index == 3 ? payload.source_path : payload.account_id) = std::move(*text);
        return base::ok();
    };
    if (value.is_array()) {
        // Three values are enough and leave both optional members empty; a fourth sets only the
        // source path. Two values fail here, six fail below.
        if (value.size() < 3) {
            return base::fail("invalid length " + std::to_string(value.size()) +
                              ", expected struct ReportPayload with 5 elements");
        }
        if (value.size() > 5) {
            return base::fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = assign(i, value[i]); !read) return base::fail(read.error());
        }
        return payload;
    }
    if (!value.is_object()) return base::fail(base::invalid_type(value, "struct ReportPayload"));
    // Goes by the known names, so unknown keys are ignored and the first missing required one is
    // named in the error. A null counts as absent only for the last two; for the first three it is
    // an error.
    for (std::size_t i = 0; i < 5; ++i) {
        auto found = value.find(names[i]);
        if (found == value.end()) {
            if (i < 3) return base::fail(std::string("missing field `") + names[i] + "`");
            continue;
        }
        if (auto read = assign(i, *found); !read) return base::fail(read.error());
    }
    return payload;
}

base::Json report_payload_to_json(const ReportPayload& payload) {
    base::Json out = base::Json::object();
    out["title"] = payload.title;
    out["fileName"] = payload.file_name;
    out["html"] = payload.html;
    out["sourcePath"] = optional_text(payload.source_path);
    out["accountId"] = optional_text(payload.account_id);
    return out;
}

base::Status show_report_window(const shell::App& app, ReportState& state, ReportPayload payload) {
    // Refused before the lock is taken, so an empty report never replaces the one already stored.
    if (payload.html.empty()) return base::fail("Report is empty");
    {
        // This block ends the lock before the main-thread call below; held across it, the lock
        // could block work there that needs the payload.
        auto slot = state.payload.lock();
        if (!slot) return base::fail(kPoisoned);
        // Stored before any window work, so a page that asks afterwards finds it.
        **slot = payload;
    }
    // The lambda refers to the local payload, so this relies on the call not returning while the
    // lambda can still run.
    auto shown = app.call_on_main<void>([&payload](shell::App& main) { return present(main, payload); });
    // Only the ended event loop gets its own wording; other errors pass through unchanged. The
    // payload stays stored even when the window could not be shown.
    if (!shown && shown.error() == shell::kEventLoopEnded) {
        return base::fail("Failed to open report window: the program is ending");
    }
    return shown;
}

base::Result<base::Json> take_report_payload(ReportState& state) {
    auto slot = state.payload.lock();
    if (!slot) return base::fail(kPoisoned);
    if (!**slot) return base::Json(nullptr);
    // Copied out, not moved, so a reloaded page that asks again gets the same report.
    return report_payload_to_json(***slot);
}

base::Json recent_desktop_crash_summary(std::string_view) { return base::Json(nullptr); }

base::Status open_report_window(const shell::App& app, const std::string& caller, ReportState& state,
                                ReportPayload payload) {
    if (caller != "ask") return base::fail("open_report_window is not available to this window");
    return show_report_window(app, state, std::move(payload));
}

// The label is checked before the lock, so another window learns nothing, not even whether a
// report is stored.
base::Result<base::Json> take_report_payload_for(const std::string& caller, ReportState& state) {
    if (caller != kReportLabel) return base::fail("take_report_payload is not available to this window");
    return take_report_payload(state);
}

}  // namespace heartbeat
