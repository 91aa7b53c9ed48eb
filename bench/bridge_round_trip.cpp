// How much our page bridge adds to a page's command call, next to the least a
// WebKit page can do with the same messages: a bare reply handler that takes
// the call as JSON text, reads it and answers JSON text at once, which the page
// reads back. Both pages run in one process, under one main loop, open side by
// side in each round; they take turns running blocks of sequential calls, so
// that whatever the machine does lands on both within a fraction of a second
// (the machine is shared: other builds and benchmarks come and go). Each page
// times its own blocks; who starts alternates from round to round. A round's
// ratio is its total time on our side over the reference's; the figure is the
// median of the rounds' ratios.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // Per side and round, run in blocks of `block` calls.
    int calls = 3000;
    int block = 250;
    int warmup = 300;
    int rounds = 9;
    // Lets the previous web process go away before the next page starts timing.
    int settle_ms = 300;
    int watchdog_s = 300;
};

enum class Side { Bare, Ours };

const char* side_name(Side side) { return side == Side::Bare ? "bare" : "ours"; }

// The same loop on both sides; only the way a call leaves the page differs.
// `turn` hands over the block just run (or the page's readiness, or its failure)
// and resolves with "go" once it is this page's turn again, or "stop".
std::string page_html(const Options& options, std::string_view ping, std::string_view turn) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head><body><script>\n";
    html += "const ping = " + std::string(ping) + ";\n";
    html += "const turn = " + std::string(turn) + ";\n";
    html += "(async () => {\n  try {\n";
    html += "    for (let i = 0; i < " + std::to_string(options.warmup) + "; i++) await ping();\n";
    html += "    let report = { ready: true };\n";
    html += "    while ((await turn(report)) === 'go') {\n";
    html += "      const t0 = performance.now();\n";
    html += "      for (let i = 0; i < " + std::to_string(options.block) + "; i++) await ping();\n";
    html += "      report = { ms: performance.now() - t0 };\n";
    html += "    }\n";
    html += "  } catch (error) {\n    turn({ error: String(error) });\n  }\n})();\n";
    html += "</script></body></html>\n";
    return html;
}

std::string bare_page(const Options& options) {
    // The same text our bridge sends, and the same reply read the same way.
    return page_html(options,
                     "() => window.webkit.messageHandlers.ping.postMessage(JSON.stringify({ kind: 'invoke', "
                     "cmd: 'bench_ping', payload: {} })).then((raw) => { const reply = JSON.parse(raw); "
                     "if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok; throw reply.err; })",
                     "(report) => window.webkit.messageHandlers.turn.postMessage(report)");
}

std::string our_page(const Options& options) {
    return page_html(options, "() => window.__native.invoke('bench_ping', {})",
                     "(report) => window.__native.invoke('bench_turn', report)");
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

// What a page says when it hands over its turn.
struct TurnReport {
    bool ready = false;
    std::optional<double> ms;
    std::string error;
};

// Answers a page's held turn with "go" or "stop".
using Release = std::function<void(const char* word)>;

// Runs the rounds one after another on the main thread.
class Bench {
public:
    Bench(Options options, shell::App app)
        : options_(options),
          app_(std::move(app)),
          bare_html_(bare_page(options)),
          blocks_(static_cast<std::size_t>(std::max(1, options.calls / options.block))) {}

    void start() {
        g_timeout_add_seconds(static_cast<guint>(options_.watchdog_s), &Bench::on_watchdog, this);
        begin_round();
    }

    // A page handed over its turn; `release` answers it when its turn comes again. Main thread.
    void turn(Side side, const TurnReport& report, Release release) {
        Page& page = page_of(side);
        if (!in_round_ || page.release) {
            return give_up(std::string("an unexpected turn from the ") + side_name(side) + " page");
        }
        if (!report.error.empty() || (!report.ready && !report.ms)) {
            return give_up(std::string("the ") + side_name(side) + " page failed: " +
                           (report.error.empty() ? "no time in its report" : report.error));
        }
        page.release = std::move(release);
        if (report.ready) {
            if (page.ready) return give_up(std::string("the ") + side_name(side) + " page got ready twice");
            page.ready = true;
        } else {
            if (!running_ || *running_ != side) {
                return give_up(std::string("a block from the ") + side_name(side) + " page out of turn");
            }
            page.block_ms.push_back(*report.ms);
        }
        running_.reset();
        if (bare_.ready && ours_.ready) next_turn();
    }

private:
    struct Page {
        bool ready = false;
        Release release;
        std::vector<double> block_ms;
    };

    Page& page_of(Side side) { return side == Side::Bare ? bare_ : ours_; }

    static double total(const std::vector<double>& values) {
        double sum = 0;
        for (double value : values) sum += value;
        return sum;
    }

    // The side behind goes next; on a tie, the side that starts this round.
    void next_turn() {
        const std::size_t bare_done = bare_.block_ms.size();
        const std::size_t ours_done = ours_.block_ms.size();
        if (bare_done >= blocks_ && ours_done >= blocks_) return end_round();
        const Side next = bare_done < ours_done ? Side::Bare : ours_done < bare_done ? Side::Ours : first_;
        running_ = next;
        std::exchange(page_of(next).release, {})("go");
    }

    void end_round() {
        in_round_ = false;
        const double per_call = 1000.0 / static_cast<double>(blocks_ * static_cast<std::size_t>(options_.block));
        const double bare_us = total(bare_.block_ms) * per_call;
        const double ours_us = total(ours_.block_ms) * per_call;
        bare_us_.push_back(bare_us);
        ours_us_.push_back(ours_us);
        std::fprintf(stderr, "  round %zu (%s first): bare %.1f us/call, ours %.1f us/call, ratio %.3f\n",
                     bare_us_.size(), side_name(first_), bare_us, ours_us, ours_us / bare_us);
        std::exchange(bare_.release, {})("stop");
        std::exchange(ours_.release, {})("stop");
        // Leave the signal handler first: the pages' replies are still on their way.
        g_idle_add(&Bench::on_round_over, this);
    }

    static gboolean on_watchdog(gpointer data) {
        auto* self = static_cast<Bench*>(data);
        give_up("no end after " + std::to_string(self->options_.watchdog_s) + " s (round " +
                std::to_string(self->bare_us_.size() + 1) + ")");
    }

    static gboolean on_round_over(gpointer data) {
        auto* self = static_cast<Bench*>(data);
        self->close_windows();
        if (static_cast<int>(self->bare_us_.size()) >= self->options_.rounds) {
            self->report();
            self->app_.request_exit(0);
            return G_SOURCE_REMOVE;
        }
        g_timeout_add(static_cast<guint>(self->options_.settle_ms), &Bench::on_settled, self);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_settled(gpointer data) {
        static_cast<Bench*>(data)->begin_round();
        return G_SOURCE_REMOVE;
    }

    void begin_round() {
        // Who starts alternates, so neither side always meets the warmer machine.
        first_ = bare_us_.size() % 2 == 0 ? Side::Bare : Side::Ours;
        bare_ = Page{};
        ours_ = Page{};
        running_.reset();
        in_round_ = true;
        ++round_;
        open_bare();
        open_ours();
    }

    // ---- the reference: a plain web view with plain reply handlers ------------
    void open_bare() {
        bare_content_ = webkit_user_content_manager_new();
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(bare_content_, "ping", nullptr) ||
            !webkit_user_content_manager_register_script_message_handler_with_reply(bare_content_, "turn", nullptr)) {
            give_up("the bare message handlers could not be registered");
        }
        g_signal_connect(bare_content_, "script-message-with-reply-received::ping", G_CALLBACK(&Bench::on_bare_ping),
                         this);
        g_signal_connect(bare_content_, "script-message-with-reply-received::turn", G_CALLBACK(&Bench::on_bare_turn),
                         this);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", bare_content_, nullptr));
        bare_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(bare_window_), 400, 300);
        gtk_container_add(GTK_CONTAINER(bare_window_), GTK_WIDGET(view));
        gtk_widget_show_all(bare_window_);
        webkit_web_view_load_html(view, bare_html_.c_str(), "about:blank");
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

    static gboolean on_bare_turn(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
        TurnReport report;
        if (jsc_value_is_object(value)) {
            JSCValue* ready = jsc_value_object_get_property(value, "ready");
            report.ready = jsc_value_is_boolean(ready) && jsc_value_to_boolean(ready);
            g_object_unref(ready);
            JSCValue* ms = jsc_value_object_get_property(value, "ms");
            if (jsc_value_is_number(ms)) report.ms = jsc_value_to_double(ms);
            g_object_unref(ms);
            JSCValue* error = jsc_value_object_get_property(value, "error");
            if (jsc_value_is_string(error)) {
                char* raw = jsc_value_to_string(error);
                report.error = raw;
                g_free(raw);
            }
            g_object_unref(error);
        }
        JSCContext* context = jsc_value_get_context(value);
        g_object_ref(context);
        webkit_script_message_reply_ref(reply);
        static_cast<Bench*>(data)->turn(Side::Bare, report, [context, reply](const char* word) {
            JSCValue* answer = jsc_value_new_string(context, word);
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
        return TRUE;
    }

    // ---- ours: the whole application road ------------------------------------
    void open_ours() {
        shell::WindowDescription description;
        description.label = "bench-" + std::to_string(round_);
        description.url = "bench.html";
        description.title = "bench";
        description.size = {400, 300};
        auto created = app_.create_window(description);
        if (!created) give_up("our window could not be created: " + created.error());
        our_window_ = *created;
    }

    void close_windows() {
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
        const double bare = median(bare_us_);
        const double ours = median(ours_us_);
        std::vector<double> round_ratios;
        for (std::size_t i = 0; i < bare_us_.size() && i < ours_us_.size(); ++i) {
            round_ratios.push_back(ours_us_[i] / bare_us_[i]);
        }
        const double ratio = median(round_ratios);
        auto runs = [](const std::vector<double>& values, const char* precision = " %.1f") {
            std::string out;
            for (double value : values) {
                char cell[32];
                std::snprintf(cell, sizeof cell, precision, value);
                out += cell;
            }
            return out;
        };
        const int calls = static_cast<int>(blocks_) * options_.block;
        std::printf("bridge round trip: %d sequential calls per side and round in %zu turns of %d, after %d warm-up; "
                    "%d rounds\n",
                    calls, blocks_, options_.block, options_.warmup, options_.rounds);
        std::printf("  bare WebKit reply handler : %7.1f us/call  (rounds:%s)\n", bare, runs(bare_us_).c_str());
        std::printf("  our bridge (App + GTK)    : %7.1f us/call  (rounds:%s)\n", ours, runs(ours_us_).c_str());
        std::printf("  ratio ours/bare           : %7.3f  (median of the rounds' ratios:%s)\n", ratio,
                    runs(round_ratios, " %.3f").c_str());
        std::printf("RESULT bridge bare_us=%.2f ours_us=%.2f ratio=%.3f\n", bare, ours, ratio);
        std::fflush(stdout);
    }

    Options options_;
    shell::App app_;
    std::string bare_html_;
    std::size_t blocks_;
    int round_ = 0;
    bool in_round_ = false;
    Side first_ = Side::Bare;
    std::optional<Side> running_;
    Page bare_;
    Page ours_;
    std::vector<double> bare_us_;
    std::vector<double> ours_us_;
    GtkWidget* bare_window_ = nullptr;
    WebKitUserContentManager* bare_content_ = nullptr;
    shell::Window our_window_;
};

// The command adapters are plain functions; they find the bench here.
Bench* g_bench = nullptr;

void bench_ping_adapter(shell::CommandCall call) { shell::answer(call.reply, base::ok()); }

void bench_turn_adapter(shell::CommandCall call) {
    TurnReport report;
    if (const auto* payload = std::get_if<base::Json>(&call.payload); payload != nullptr && payload->is_object()) {
        if (auto found = payload->find("ready"); found != payload->end() && found->is_boolean()) {
            report.ready = found->get<bool>();
        }
        if (auto found = payload->find("ms"); found != payload->end() && found->is_number()) {
            report.ms = found->get<double>();
        }
        if (auto found = payload->find("error"); found != payload->end() && found->is_string()) {
            report.error = found->get<std::string>();
        }
    }
    g_bench->turn(Side::Ours, report, [reply = call.reply](const char* word) {
        shell::answer(reply, base::Result<base::Json>(base::Json(word)));
    });
}

constexpr std::array kBenchCommands = {
    commands::CommandEntry{"bench_ping", commands::CommandKind::Sync, bench_ping_adapter},
    commands::CommandEntry{"bench_turn", commands::CommandKind::Sync, bench_turn_adapter},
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
                      : flag == "--block"   ? &options.block
                      : flag == "--warmup"  ? &options.warmup
                      : flag == "--rounds"  ? &options.rounds
                      : flag == "--timeout" ? &options.watchdog_s
                                            : nullptr;
        std::optional<int> value = (target != nullptr && i + 1 < argc) ? positive(argv[++i]) : std::nullopt;
        if (!value) {
            std::fprintf(stderr, "usage: %s [--calls N] [--block N] [--warmup N] [--rounds N] [--timeout SECONDS]\n", argv[0]);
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
