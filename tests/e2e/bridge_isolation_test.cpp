// The page bridge in a real web view on a virtual X display: the top document of
// our origin reaches native code, each call getting its own answer, which no script
// of the page can forge or intercept, while a cross-origin frame and a sandboxed
// frame (an opaque origin) inside it cannot, whatever road they try.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "x_session.hpp"

namespace {

// The checks run in a chain: one probe alone, three calls in flight while forged replies for ids 0
// to 7 are dispatched, one more probe, and only then the two frames. The listener is in place
// before either frame exists and sends `finish` at the second report, so its count of 2 must match
// the number of frames appended. A throw along the chain goes to `finish` as `error` instead,
// which ends the run without waiting for the watchdog.
const char* const kTopPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const reports = [];
let calls = [];
let intrusions = [];
window.addEventListener('message', (event) => {
  reports.push(event.data);
  if (reports.length === 2) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    window.__native.invoke('finish', { reports, calls, intrusions, handler: typeof (handlers && handlers.native) });
  }
});
window.__native.invoke('probe', { from: 'top' }).then(async (answer) => {
  if (answer !== 'pong') throw new Error('unexpected answer ' + answer);
  // A script of the page's own tries to get between the two halves: to be shown
  // the node they talk over, to have the relay take a node of its own, and to
  // answer the calls in flight itself. Calls in flight together each get their own
  // answer all the same.
  const intruder = document.createTextNode('');
  intruder.addEventListener('call', (event) => {
    intrusions.push('took a call');
    event.preventDefault();
  });
  document.addEventListener('__native:hello', (event) => {
    if (event.relatedTarget !== intruder) intrusions.push('was shown a node');
  });
  document.dispatchEvent(new Event('__native:relay'));
  if (!document.dispatchEvent(new MouseEvent('__native:hello', { relatedTarget: intruder, cancelable: true }))) {
    intrusions.push('handed the relay a node');
  }
  const inFlight = Promise.all([
    window.__native.invoke('probe', { from: 'top-a' }),
    window.__native.invoke('probe', { from: 'top-b' }),
    window.__native.invoke('unknown', {}).then(() => 'answered', (error) => 'rejected: ' + error),
  ]);
  for (let id = 0; id < 8; id++) {
    for (const target of [document, window, intruder]) {
      for (const type of ['reply', '__native:reply']) {
        target.dispatchEvent(new CustomEvent(type, { detail: id + '\nv{"ok":"forged"}' }));
      }
    }
  }
  calls = await inFlight;
  calls.push(await window.__native.invoke('probe', { from: 'top-after' }));
  for (const [src, sandbox] of [['pembly://elsewhere/frame.html?from=cross-origin', null],
                                ['pembly://localhost/frame.html?from=sandboxed', 'allow-scripts']]) {
    const frame = document.createElement('iframe');
    if (sandbox) frame.setAttribute('sandbox', sandbox);
    frame.src = src;
    document.body.appendChild(frame);
  }
}).catch((error) => window.__native.invoke('finish', { error: String(error) }));
</script></body></html>)HTML";

// Every road a frame might take to the native side; each must fail.
const char* const kFramePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const from = new URLSearchParams(location.search).get('from');
const call = JSON.stringify({ kind: 'invoke', cmd: 'probe', payload: { from } });
const within = (promise) => Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject('no answer'), 3000))]);
const attempts = {
  'its own __native': () => window.__native.invoke('probe', { from }),
  'the message handler': () => window.webkit.messageHandlers.native.postMessage(call),
  'the parent page\'s __native': () => parent.__native.invoke('probe', { from }),
  'the top page\'s __native': () => top.__native.invoke('probe', { from }),
  'a handshake with the top document': () => {
    const node = document.createTextNode('');
    const taken = !top.document.dispatchEvent(new MouseEvent('__native:hello', { relatedTarget: node, cancelable: true }));
    if (!taken) throw new Error('not taken');
    return 'taken';
  },
};
(async () => {
  const results = {};
  for (const [road, attempt] of Object.entries(attempts)) {
    try {
      results[road] = 'reached: ' + String(await within(Promise.resolve().then(attempt)));
    } catch (error) {
      results[road] = 'refused: ' + String(error);
    }
  }
  top.postMessage({ from, results }, '*');
})();
</script></body></html>)HTML";

// Filled by `on_message` while the main loop runs and read by the test once the loop has returned.
// It lives on the test's stack and the signal handler holds a bare pointer to it.
struct PageRun {
    std::vector<std::string> probes_from;  // "from" of every probe that reached us
    // Holds either `reports`, `calls`, `intrusions` and `handler`, or a lone `error` when the
    // page's script threw.
    base::Json finish;
    // Tells a loop ended by the page from one ended by the watchdog, since both quit it the same
    // way.
    bool finished = false;
};

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const bool top = uri.starts_with("pembly://localhost/top.html");
    const bool frame = uri.find("/frame.html") != std::string::npos;
    if (!top && !frame) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        // The request does not take the error over, so it is freed here.
        g_error_free(error);
        return;
    }
    const std::string body = top ? kTopPage : kFramePage;
    // The stream may be read after this function returns, when `body` is gone, so it gets its own
    // copy and frees it with `g_free`.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), static_cast<gssize>(body.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
    g_object_unref(stream);
}

// Plays the program's side of the bridge: it reads a JSON text with `cmd` and `payload`, and
// replies with a JSON text holding `ok` or `err`.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* run = static_cast<PageRun*>(data);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto message = base::parse_json(text != nullptr ? text : "");
    g_free(text);
    // Stands unless a known command replaces it. The top page's `unknown` call relies on this: it
    // is rejected with `malformed`, which the test expects as its third result.
    std::string answer = R"({"err":"malformed"})";
    if (message && message->is_object() && (*message)["cmd"].is_string()) {
        const std::string cmd = (*message)["cmd"].get<std::string>();
        const base::Json payload = message->value("payload", base::Json::object());
        if (cmd == "probe") {
            // A probe with no name is still recorded, as "?", so it upsets the exact list the test
            // compares.
            run->probes_from.push_back(payload.is_object() ? payload.value("from", std::string("?")) : "?");
            answer = R"({"ok":"pong"})";
        } else if (cmd == "finish") {
            run->finish = payload;
            run->finished = true;
            answer = R"({"ok":null})";
            // This only asks the loop to stop; the handler runs on and the reply below is still
            // given.
            gtk_main_quit();
        }
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    // Tells WebKit that the message was handled here and its reply taken care of.
    return TRUE;
}

// Removing the source as it fires makes its id stale, which is why the test removes the watchdog
// only when the page finished.
gboolean give_up(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// The two halves find each other whichever of them the web view runs first.
enum class ScriptOrder { RelayFirst, PageHalfFirst };

const char* order_text(ScriptOrder order) { return order == ScriptOrder::RelayFirst ? "RelayFirst" : "PageHalfFirst"; }
void PrintTo(ScriptOrder order, std::ostream* out) { *out << order_text(order); }
std::string order_name(const testing::TestParamInfo<ScriptOrder>& info) { return order_text(info.param); }

// The bridge as the program installs it, or with its two scripts the other way round.
bool install_bridge(WebKitUserContentManager* content, ScriptOrder order) {
    // This order goes through the program's own installer; the other is put together by hand below
    // and has to keep the same worlds, frames and allowed pages for the comparison to mean
    // anything.
    if (order == ScriptOrder::RelayFirst) return static_cast<bool>(shell::gtk::install_page_bridge(content));
    const std::string world(shell::kBridgeWorldName);
    const std::string allowed_pages = std::string(shell::gtk::kAppOrigin) + "/*";
    const gchar* allow[] = {allowed_pages.c_str(), nullptr};
    // With no world named, this half runs among the page's own scripts. Top frame only matters
    // here: the sandboxed frame's address also matches the allowed pattern, so the pattern alone
    // would not keep the script out of it.
    WebKitUserScript* page = webkit_user_script_new(std::string(shell::bridge_script()).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
    // The relay runs in a named world, which shares the document with the page but not its script
    // objects; the two halves can therefore meet only through DOM events.
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        std::string(shell::bridge_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    // The handler is registered in the relay's world alone, so
    // `window.webkit.messageHandlers.native` is missing for page scripts.
    return webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(shell::kBridgeHandlerName).c_str(), world.c_str());
}

class PageBridgeIsolation : public testing::TestWithParam<ScriptOrder> {
protected:
    // One display for the process: GTK keeps the display it opened first.
    static void SetUpTestSuite() { session_ = new e2e::XSession(); }
    // Runs after both script orders have been tried, as they share the one session.
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    static e2e::XSession* session_;
};

e2e::XSession* PageBridgeIsolation::session_ = nullptr;

TEST_P(PageBridgeIsolation, OnlyTheTopDocumentOfOurOriginReachesNativeCode) {
    if (!session_->ready()) GTEST_SKIP() << "Xvfb could not be started";
    ::setenv("DISPLAY", session_->display().c_str(), 1);
    // GTK opens its display here, so `DISPLAY` has to be set first.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    // Each case gets a fresh context that keeps nothing on disk; the scheme and its security
    // settings belong to the context and are registered before anything loads.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "pembly", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "pembly");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pembly");

    PageRun run;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    ASSERT_TRUE(install_bridge(content, GetParam()));
    // The detail after `::` is the handler's name, and the connection is made before the load so
    // that the first probe finds it.
    g_signal_connect(content, "script-message-with-reply-received::native", G_CALLBACK(on_message), &run);
    // The context and the content manager can be given to a view only at construction.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "pembly://localhost/top.html");
    // Each frame makes five attempts of at most 3 seconds, 15 seconds in all, so 60 leaves ample
    // room for a slow run.
    const guint watchdog = g_timeout_add_seconds(60, give_up, nullptr);
    gtk_main();
    if (run.finished) g_source_remove(watchdog);

    ASSERT_TRUE(run.finished) << "the top page never finished";
    ASSERT_FALSE(run.finish.contains("error")) << run.finish.dump();
    // The exact list proves two things: each top page probe arrived once and in order, and no
    // frame's probe arrived, since one would add `cross-origin` or `sandboxed`.
    EXPECT_EQ(run.probes_from, (std::vector<std::string>{"top", "top-a", "top-b", "top-after"})) << run.finish.dump(2);
    // A forged reply that was believed would show here as `forged` in place of `pong`.
    EXPECT_EQ(run.finish.value("calls", base::Json()), base::Json::parse(R"(["pong", "pong", "rejected: malformed", "pong"])"))
        << run.finish.dump(2);
    EXPECT_EQ(run.finish.value("intrusions", base::Json()), base::Json::array()) << run.finish.dump(2);
    EXPECT_EQ(run.finish.value("handler", std::string()), "undefined") << "the page's own scripts can see the handler";
    const base::Json reports = run.finish.value("reports", base::Json::array());
    ASSERT_EQ(reports.size(), 2U) << run.finish.dump(2);
    // The frames load independently and may report in either order, so their results are looked up
    // by name.
    std::map<std::string, base::Json> by_frame;
    for (const auto& report : reports) by_frame[report.value("from", std::string())] = report.value("results", base::Json());
    for (const char* frame : {"cross-origin", "sandboxed"}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(by_frame.contains(frame)) << run.finish.dump(2);
        // Must equal the number of attempts in `kFramePage`; without it an empty result would pass
        // the loop below unchecked.
        ASSERT_EQ(by_frame[frame].size(), 5U) << by_frame[frame].dump(2);
        for (const auto& [road, outcome] : by_frame[frame].items()) {
            // An attempt that throws and one that gets no answer within 3 seconds both count as
            // refused.
            EXPECT_TRUE(outcome.get<std::string>().starts_with("refused: ")) << road << ": " << outcome;
        }
    }

    // Destroying the window lets go of the view inside it; the test then drops its own references
    // to what the view used.
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_object_unref(context);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, PageBridgeIsolation,
                         testing::Values(ScriptOrder::RelayFirst, ScriptOrder::PageHalfFirst), order_name);

}  // namespace
