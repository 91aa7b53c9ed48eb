// How much our page bridge adds to a page's command call, next to the least a
// WebKit page can do with the same messages: a bare reply handler that takes
// the call as JSON text, reads it and answers JSON text at once, which the page
// reads back. Both sides run in one process, under one main loop, in pairs
// whose order alternates, so that machine noise lands on both; each page times
// its own loop of sequential calls. The figure is the median of the ratios of
// the pairs.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "commands/dispatcher.hpp"
#include "shell/replies.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/command_call.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/local_files.hpp"

namespace {

struct Options {
    int calls = 3000;
    int warmup = 300;
    int rounds = 9;
    // Lets the previous web process go away before the next page starts timing.
    int settle_ms = 300;
    int watchdog_s = 300;
};

enum class Side { Bare, Ours };

const char* side_name(Side side) { return side == Side::Bare ? "bare" : "ours"; }

// The same loop on both sides; only the way a call leaves the page differs.
std::string page_html(const Options& options, std::string_view ping, std::string_view done) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head><body><script>\n";
    html += "const ping = " + std::string(ping) + ";\n";
    html += "const done = " + std::string(done) + ";\n";
    html += "(async () => {\n  try {\n";
    html += "    for (let i = 0; i < " + std::to_string(options.warmup) + "; i++) await ping();\n";
    html += "    const t0 = performance.now();\n";
    html += "    for (let i = 0; i < " + std::to_string(options.calls) + "; i++) await ping();\n";
    html += "    const ms = performance.now() - t0;\n";
    html += "    await done({ ms });\n";
    html += "  } catch (error) {\n    done({ error: String(error) });\n  }\n})();\n";
    html += "</script></body></html>\n";
    return html;
}

std::string bare_page(const Options& options) {
    // The same text our bridge sends, and the same reply read the same way.
    return page_html(options,
                     "() => window.webkit.messageHandlers.ping.postMessage(JSON.stringify({ kind: 'invoke', "
                     "cmd: 'bench_ping', payload: {} })).then((raw) => { const reply = JSON.parse(raw); "
                     "if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok; throw reply.err; })",
                     "(report) => window.webkit.messageHandlers.done.postMessage(report)");
}

std::string our_page(const Options& options) {
    return page_html(options, "() => window.__native.invoke('bench_ping', {})",
                     "(report) => window.__native.invoke('bench_done', report)");
}

class BenchAssets final : public shell::AssetSource {
public:
    explicit BenchAssets(std::string page) : page_(std::move(page)) {}
    std::optional<std::string> lookup(std::string_view key) const override {
        if (key == "/bench.html") return page_;
        return std::nullopt;
    }

private:
    std::string page_;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "bench_bridge_round_trip: %s\n", why.c_str());
    std::fflush(nullptr);
    // Web views and worker threads are mid-flight; tearing them down buys nothing here.
    _exit(2);
}

// Runs the trials one after another on the main thread.
class Bench {
public:
    Bench(Options options, shell::App app) : options_(options), app_(std::move(app)), bare_html_(bare_page(options)) {
        // Who goes first alternates, so neither side always meets the warmer machine.
        for (int round = 0; round < options_.rounds; ++round) {
            const bool bare_first = round % 2 == 0;
            schedule_.push_back(bare_first ? Side::Bare : Side::Ours);
            schedule_.push_back(bare_first ? Side::Ours : Side::Bare);
        }
    }

    void start() {
        g_timeout_add_seconds(static_cast<guint>(options_.watchdog_s), &Bench::on_watchdog, this);
        begin_next();
    }

    // A page reported its loop time (or its failure). Main thread.
    void page_done(Side side, std::optional<double> ms, const std::string& error) {
        if (finished_ || next_ == 0 || schedule_[next_ - 1] != side) {
            return give_up(std::string("an unexpected report from the ") + side_name(side) + " page");
        }
        if (!ms) return give_up(std::string("the ") + side_name(side) + " page failed: " + error);
        finished_ = true;
        (side == Side::Bare ? bare_ms_ : our_ms_).push_back(*ms);
        std::fprintf(stderr, "  round %zu %s: %.1f ms for %d calls\n", (next_ + 1) / 2, side_name(side), *ms,
                     options_.calls);
        // Leave the signal handler first: the page's reply is still on its way.
        g_idle_add(&Bench::on_trial_over, this);
    }

private:
    static gboolean on_watchdog(gpointer data) {
        auto* self = static_cast<Bench*>(data);
        give_up("no report after " + std::to_string(self->options_.watchdog_s) + " s (trial " +
                std::to_string(self->next_) + ")");
    }

    static gboolean on_trial_over(gpointer data) {
        auto* self = static_cast<Bench*>(data);
        self->close_current();
        if (self->next_ >= self->schedule_.size()) {
            self->report();
            self->app_.request_exit(0);
            return G_SOURCE_REMOVE;
        }
        g_timeout_add(static_cast<guint>(self->options_.settle_ms), &Bench::on_settled, self);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_settled(gpointer data) {
        static_cast<Bench*>(data)->begin_next();
        return G_SOURCE_REMOVE;
    }

    void begin_next() {
        const Side side = schedule_[next_++];
        finished_ = false;
        if (side == Side::Bare) open_bare();
        else open_ours();
    }

    // ---- the reference: a plain web view with plain reply handlers ------------
    void open_bare() {
        bare_content_ = webkit_user_content_manager_new();
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(bare_content_, "ping", nullptr) ||
            !webkit_user_content_manager_register_script_message_handler_with_reply(bare_content_, "done", nullptr)) {
            give_up("the bare message handlers could not be registered");
        }
        g_signal_connect(bare_content_, "script-message-with-reply-received::ping", G_CALLBACK(&Bench::on_bare_ping),
                         this);
        g_signal_connect(bare_content_, "script-message-with-reply-received::done", G_CALLBACK(&Bench::on_bare_done),
                         this);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", bare_content_, nullptr));
        bare_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(bare_window_), 400, 300);
        gtk_container_add(GTK_CONTAINER(bare_window_), GTK_WIDGET(view));
        gtk_widget_show_all(bare_window_);
        webkit_web_view_load_html(view, bare_html_.c_str(), "about:blank");
    }

    static void reply_null(JSCValue* value, WebKitScriptMessageReply* reply) {
        JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    }

    // Reads the call as our bridge does (a JSON object in a string) and answers the same text ours does.
    static gboolean on_bare_ping(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer) {
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        auto parsed = base::parse_json(text != nullptr ? text : "");
        g_free(text);
        if (!parsed || !parsed->is_object() || !(*parsed)["cmd"].is_string()) {
            webkit_script_message_reply_return_error_message(reply, "malformed message");
            return TRUE;
        }
        JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":null}");
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }

    static gboolean on_bare_done(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
        std::optional<double> ms;
        std::string error = "no time in the report";
        if (jsc_value_is_object(value)) {
            JSCValue* field = jsc_value_object_get_property(value, "ms");
            if (jsc_value_is_number(field)) ms = jsc_value_to_double(field);
            g_object_unref(field);
            JSCValue* text = jsc_value_object_get_property(value, "error");
            if (jsc_value_is_string(text)) {
                char* raw = jsc_value_to_string(text);
                error = raw;
                g_free(raw);
            }
            g_object_unref(text);
        }
        reply_null(value, reply);
        static_cast<Bench*>(data)->page_done(Side::Bare, ms, error);
        return TRUE;
    }

    // ---- ours: the whole application road ------------------------------------
    void open_ours() {
        shell::WindowDescription description;
        description.label = "bench-" + std::to_string(next_);
        description.url = "bench.html";
        description.title = "bench";
        description.size = {400, 300};
        auto created = app_.create_window(description);
        if (!created) give_up("our window could not be created: " + created.error());
        our_window_ = *created;
    }

    void close_current() {
        if (bare_window_ != nullptr) {
            g_signal_handlers_disconnect_by_data(bare_content_, this);
            gtk_widget_destroy(bare_window_);
            g_object_unref(bare_content_);
            bare_window_ = nullptr;
            bare_content_ = nullptr;
        }
        if (our_window_) {
            if (auto closed = our_window_.native().destroy(); !closed) give_up("closing our window: " + closed.error());
            our_window_ = shell::Window();
        }
    }

    void report() const {
        const double per_call = 1000.0 / options_.calls;  // ms per loop -> us per call
        const double bare = median(bare_ms_) * per_call;
        const double ours = median(our_ms_) * per_call;
        // Round i's two trials ran back to back: their ratio is what the machine did not disturb.
        std::vector<double> pair_ratios;
        for (std::size_t i = 0; i < bare_ms_.size() && i < our_ms_.size(); ++i) {
            pair_ratios.push_back(our_ms_[i] / bare_ms_[i]);
        }
        const double ratio = median(pair_ratios);
        auto runs = [per_call](const std::vector<double>& ms) {
            std::string out;
            for (double value : ms) {
                char cell[32];
                std::snprintf(cell, sizeof cell, " %.1f", value * per_call);
                out += cell;
            }
            return out;
        };
        std::printf("bridge round trip: %d sequential calls after %d warm-up, %d paired rounds\n", options_.calls,
                    options_.warmup, options_.rounds);
        std::printf("  bare WebKit reply handler : %7.1f us/call  (runs:%s)\n", bare, runs(bare_ms_).c_str());
        std::printf("  our bridge (App + GTK)    : %7.1f us/call  (runs:%s)\n", ours, runs(our_ms_).c_str());
        std::printf("  ratio ours/bare           : %7.3f  (median of the pair ratios)\n", ratio);
        std::printf("RESULT bridge bare_us=%.2f ours_us=%.2f ratio=%.3f\n", bare, ours, ratio);
        std::fflush(stdout);
    }

    Options options_;
    shell::App app_;
    std::string bare_html_;
    std::vector<Side> schedule_;
    std::size_t next_ = 0;
    bool finished_ = false;
    std::vector<double> bare_ms_;
    std::vector<double> our_ms_;
    GtkWidget* bare_window_ = nullptr;
    WebKitUserContentManager* bare_content_ = nullptr;
    shell::Window our_window_;
};

// The command adapters are plain functions; they find the bench here.
Bench* g_bench = nullptr;

void bench_ping_adapter(shell::CommandCall call) { shell::answer(call.reply, base::ok()); }

void bench_done_adapter(shell::CommandCall call) {
    std::optional<double> ms;
    std::string error = "no time in the report";
    if (const auto* payload = std::get_if<base::Json>(&call.payload); payload != nullptr && payload->is_object()) {
        if (auto found = payload->find("ms"); found != payload->end() && found->is_number()) ms = found->get<double>();
        if (auto found = payload->find("error"); found != payload->end() && found->is_string()) {
            error = found->get<std::string>();
        }
    }
    shell::answer(call.reply, base::ok());
    g_bench->page_done(Side::Ours, ms, error);
}

constexpr std::array kBenchCommands = {
    commands::CommandEntry{"bench_done", commands::CommandKind::Sync, bench_done_adapter},
    commands::CommandEntry{"bench_ping", commands::CommandKind::Sync, bench_ping_adapter},
};

std::optional<int> positive(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > 10'000'000) return std::nullopt;
    return static_cast<int>(value);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        int* target = flag == "--calls"     ? &options.calls
                      : flag == "--warmup"  ? &options.warmup
                      : flag == "--rounds"  ? &options.rounds
                      : flag == "--timeout" ? &options.watchdog_s
                                            : nullptr;
        std::optional<int> value = (target != nullptr && i + 1 < argc) ? positive(argv[++i]) : std::nullopt;
        if (!value) {
            std::fprintf(stderr, "usage: %s [--calls N] [--warmup N] [--rounds N] [--timeout SECONDS]\n", argv[0]);
            std::exit(64);
        }
        *target = *value;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // The backend keeps a reference to the pages for as long as it lives.
    static const BenchAssets assets(our_page(options));
    auto backend = shell::gtk::create_backend(assets, shell::LocalFileScope{});
    if (!backend) give_up(backend.error() + " (set DISPLAY)");

    auto tasks = std::make_shared<runtime::Runtime>(std::make_shared<runtime::SystemClock>(), 1, 1);
    auto dispatcher = std::make_shared<commands::Dispatcher>(kBenchCommands, commands::spawner_for(*tasks));

    shell::AppBuilder builder;
    builder.invoke_handler([dispatcher](shell::CommandCall call) { return dispatcher->dispatch(std::move(call)); });
    std::unique_ptr<Bench> bench;
    builder.setup([&](shell::App& app) {
        bench = std::make_unique<Bench>(options, app);
        g_bench = bench.get();
        bench->start();
        return base::ok();
    });
    shell::AppConfig config;
    config.identifier = "dev.pembly.bench";
    config.product_name = "bench";
    config.version = "0";
    auto app = builder.build(std::move(config), *backend, tasks);
    if (!app) give_up("building the application: " + app.error());
    const int code = app->run([](shell::App&, shell::RunEvent&) {});
    std::fflush(nullptr);
    _exit(code);
}
