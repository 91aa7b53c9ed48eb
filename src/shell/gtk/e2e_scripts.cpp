/*
 * Turns request files in a watched folder into scripts run in a window's page, and their outcomes
 * into result files. A change in the folder triggers a scan, which takes each request, finds its
 * window and has the script evaluated; the completion callback writes the result. In a loaded page
 * the script starts at once, otherwise when the view's load has finished. State that must outlive
 * a call sits on the heap: the callback that ends a wait frees it, while the inbox stays.
 */
#include "shell/gtk/e2e_scripts.hpp"

#ifdef PEMBLY_E2E_HOOKS
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/gtk/desktop.hpp"

namespace shell::gtk {
namespace {

constexpr std::string_view kRequestSuffix = ".request.json";

using ScriptDone = std::function<void(bool ok, std::string json)>;

void run_test_script(WebKitWebView* view, const std::string& body, ScriptDone done) {
    // GLib callbacks carry a single pointer, so the function object moves to the heap; the
    // unique_ptr in the callback frees it on both the failure and the success path.
    auto* held = new ScriptDone(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ScriptDone> finish(static_cast<ScriptDone*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                const std::string text = error != nullptr ? error->message : "the script failed";
                if (error != nullptr) g_error_free(error);
                (*finish)(false, base::Json(text).dump());
                return;
            }
            // Stands as the answer of a script that returns nothing, since undefined has no JSON
            // form, and of a value the engine cannot convert.
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
                if (char* text = jsc_value_to_json(value, 0)) {
                    json = text;
                    g_free(text);
                }
            }
            g_object_unref(value);
            (*finish)(true, json);
        },
        held);
}

// A script for a page that had not been loaded: it runs once the page has loaded.
struct ScriptAfterLoad {
    std::string body;
    ScriptDone done;
    // Known only once the signal is connected, so it is filled in afterwards; on_loaded_for_script
    // needs it to disconnect itself.
    gulong handler = 0;
};

void on_loaded_for_script(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Ownership is taken only below this test, so the earlier events of the same load leave the
    // waiting script intact.
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::unique_ptr<ScriptAfterLoad> script(static_cast<ScriptAfterLoad*>(data));
    // Must come before the script is freed at the end of this function: a later load of the same
    // view would otherwise call in with a dangling pointer.
    g_signal_handler_disconnect(view, script->handler);
    run_test_script(view, script->body, std::move(script->done));
}


struct Inbox {
    App app;
    std::filesystem::path folder;
    GFileMonitor* monitor = nullptr;
};

void write_result(const std::filesystem::path& folder, const std::string& name, const base::Json& result) {
    // Written aside and renamed in, so the harness never reads half a result.
    const auto final_path = folder / (name + ".result.json");
    const auto temporary = folder / (name + ".result.json.part");
    {
        // The enclosing scope closes and so flushes the stream before the rename gives the file
        // its final name.
        std::ofstream out(temporary, std::ios::trunc);
        // Invalid UTF-8 in a string is replaced, as the default handler would throw instead of
        // leaving a result.
        out << result.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    }
    std::error_code error;
    std::filesystem::rename(temporary, final_path, error);
}

void take_request(Inbox& inbox, const std::filesystem::path& request, const std::string& name) {
    std::stringstream text;
    {
        std::ifstream in(request);
        text << in.rdbuf();
    }
    std::error_code error;
    // Removed before it is parsed or run: the removal and the result file cause further change
    // events, and their scans must not find the same request again.
    std::filesystem::remove(request, error);
    auto parsed = base::parse_json(text.str());
    // The object test has to come first, because looking up a key in an array or a string throws.
    // A missing key reads as null and so fails its is_string test.
    if (!parsed || !parsed->is_object() || !(*parsed)["window"].is_string() || !(*parsed)["script"].is_string()) {
        write_result(inbox.folder, name, base::Json{{"err", "a request is {\"window\": label, \"script\": text}"}});
        return;
    }
    const auto label = (*parsed)["window"].get<std::string>();
    auto window = inbox.app.get_window(label);
    if (!window) {
        write_result(inbox.folder, name, base::Json{{"err", "no window `" + label + "`"}});
        return;
    }
    base::log_line("e2e", "evaluating script `" + name + "` in window `" + label + "`");
    // The callback holds its own copies of the folder and the name, as the answer may arrive long
    // after this function has returned.
    evaluate_test_script(window->native(), (*parsed)["script"].get<std::string>(),
                         [folder = inbox.folder, name](bool ok, std::string json) {
                             // Text that does not parse is still delivered, wrapped as a JSON
                             // string.
                             auto value = base::parse_json(json);
                             write_result(folder, name,
                                          base::Json{{ok ? "ok" : "err", value ? *value : base::Json(json)}});
                         });
}

void scan(Inbox& inbox) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(inbox.folder, error)) {
        const auto file = entry.path().filename().string();
        // The suffix also keeps out the results and their .part files, which write_result puts in
        // this same folder.
        if (!file.ends_with(kRequestSuffix) || !entry.is_regular_file(error)) continue;
        // The suffix is cut off to get the name: "login.request.json" gives "login", which is
        // answered in "login.result.json".
        take_request(inbox, entry.path(), file.substr(0, file.size() - kRequestSuffix.size()));
    }
}

}  // namespace

void evaluate_test_script(NativeWindow& window, const std::string& body,
                          std::function<void(bool ok, std::string json)> done) {
    // A test that runs a script in a page wants that page, as a user showing its window would.
    bool loading = false;
    WebKitWebView* view = page_view_for_test_script(window, loading);
    if (view == nullptr) {
        done(false, base::Json("the window has no page").dump());
        return;
    }
    if (loading) {
        auto* script = new ScriptAfterLoad{body, std::move(done), 0};
        script->handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_loaded_for_script), script);
        return;
    }
    run_test_script(view, body, std::move(done));
}
void start_e2e_script_inbox(const App& app) {
    const char* folder = g_getenv("PEMBLY_E2E_SCRIPTS");
    if (folder == nullptr || *folder == '\0') return;
    // Lives as long as the program: the monitor keeps calling into it.
    auto* inbox = new Inbox{app, folder, nullptr};
    GFile* directory = g_file_new_for_path(folder);
    inbox->monitor = g_file_monitor_directory(directory, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(directory);
    if (inbox->monitor == nullptr) {
        base::log_line("e2e", "cannot watch the script folder");
        return;
    }
    // The event's kind and file are ignored and the whole folder is scanned, so a request already
    // there when the watch began is taken at the next change.
    g_signal_connect(inbox->monitor, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
                         scan(*static_cast<Inbox*>(data));
                     }),
                     inbox);
    base::log_line("e2e", "taking test scripts from the script folder");
}

}  // namespace shell::gtk
#endif
