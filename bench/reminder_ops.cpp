// What creating one reminder costs as the user's reminders grow: the whole
// program on the simulated desktop with its state file in a temporary home, the
// main page's commit_reminder_operation timed from the call to its answer (the
// command's own work: the change, the file written, the answer) and to the
// moment the program is idle again (the timer, the timing event and the
// reminder window's refresh that follow).
//
// The home lies on /dev/shm by default: the file is written and "flushed" as
// always, but the flush costs nothing, so the figure is the program's own work
// rather than the disk's, which on a shared machine comes and goes by tenfold.
// --in DIR puts it elsewhere (--in /tmp: this machine's disk).
//
// The state holds what that many creates without a sync leave behind: every
// reminder, its queued create and its modification record. A create at 10,000
// reminders may cost at most three times one at 100, and a run of 1,000 creates
// from nothing must stay linear: its last hundred at most twice its first.
//
//   bench_reminder_ops [--rounds N] [--large N] [--run N] [--in DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "driver/harness.hpp"
#include "reminders/records.hpp"
#include "reminders/reminder_time.hpp"
#include "reminders/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kAccount = "bench-account";

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string uuid(std::size_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
    return text;
}

// The trigger of the n-th reminder: spread over the coming days, never due during the run.
std::string trigger_at(std::size_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "2026-02-%02zuT%02zu:%02zu:00Z", 1 + n % 28, n / 28 % 24, n / 672 % 60);
    return text;
}

base::Json create(std::size_t n) {
    return {{"kind", "create"},
            {"operationId", uuid(1'000'000 + n)},
            {"reminderId", uuid(n)},
            {"actor", {{"kind", "user"}, {"actorRef", nullptr}}},
            {"content", "Reminder number " + std::to_string(n) + ": stretch, drink some water, look away"},
            {"triggerAt", trigger_at(n)},
            {"source", {{"kind", "quick_create"}, {"sourceRef", nullptr}, {"originPetId", nullptr}}}};
}

// The file that `count` creates leave behind.
std::string state_text(std::size_t count) {
    reminders::ReminderStateFile file;
    auto& account = file.accounts[kAccount];
    for (std::size_t n = 0; n < count; ++n) {
        auto operation = reminders::operation_from_json(create(n));
        if (!operation) {
            std::fprintf(stderr, "bench_reminder_ops: %s\n", operation.error().c_str());
            std::exit(1);
        }
        const auto& op = std::get<reminders::CreateReminderOperation>(*operation);
        reminders::Reminder reminder{op.reminder_id, op.content, op.trigger_at, 1, std::nullopt, op.source,
                                     "2026-01-02T09:00:00Z", "2026-01-02T09:00:00Z"};
        reminders::ReminderModificationRecord record{
            op.operation_id, op.reminder_id, "create", op.actor,
            reminders::ReminderRevision{op.content, op.trigger_at, 1, std::nullopt}, "2026-01-02T09:00:00Z"};
        account.reminders.emplace(op.reminder_id, std::move(reminder));
        account.modification_records.push_back(std::move(record));
        account.pending_operations.push_back(std::move(*operation));
    }
    auto text = reminders::state_file_text(file);
    if (!text) {
        std::fprintf(stderr, "bench_reminder_ops: %s\n", text.error().c_str());
        std::exit(1);
    }
    return *text;
}

struct Timing {
    double answered_ms = 0;
    double settled_ms = 0;
};

// One program over a fresh home holding `count` reminders.
class Program {
public:
    Program(const std::filesystem::path& parent, std::size_t count) : next_(count) {
        std::string pattern = (parent / "bench-reminders-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        if (count > 0) {
            auto path = reminders::reminder_state_path();
            std::filesystem::create_directories(path->parent_path());
            std::ofstream(*path, std::ios::binary) << state_text(count);
        }
        driver::HarnessOptions options;
        options.wall_start = runtime::WallTime(std::chrono::seconds(1'767'344'400));  // 2026-01-02T09:00:00Z
        harness_ = std::make_unique<driver::Harness>(std::move(options));
        harness_->start();
        call("activate_reminder_account", {{"accountId", kAccount}, {"accountEpoch", 1}});
    }
    ~Program() {
        harness_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    Timing create_next() {
        return call("commit_reminder_operation",
                    {{"accountId", kAccount}, {"accountEpoch", 1}, {"operation", create(next_++)}});
    }

private:
    Timing call(const std::string& command, base::Json args) {
        auto promise = std::make_shared<std::promise<Clock::time_point>>();
        auto future = promise->get_future();
        auto ok = std::make_shared<bool>(false);
        const auto start = Clock::now();
        harness_->desktop().page_invoke("main", command, std::move(args), [promise, ok](shell::Reply reply) {
            *ok = reply.success;
            promise->set_value(Clock::now());
            if (!reply.success) std::fprintf(stderr, "bench_reminder_ops: %s\n", reply.json.c_str());
        });
        harness_->settle();
        const auto answered = future.get();
        const auto settled = Clock::now();
        if (!*ok) std::exit(1);
        return {std::chrono::duration<double, std::milli>(answered - start).count(),
                std::chrono::duration<double, std::milli>(settled - start).count()};
    }

    std::filesystem::path home_;
    std::unique_ptr<driver::Harness> harness_;
    std::size_t next_;
};

// Median answer and settle times of `rounds` creates at `count` reminders, after two untimed.
Timing creates_at(const std::filesystem::path& parent, std::size_t count, int rounds) {
    Program program(parent, count);
    program.create_next();
    program.create_next();
    std::vector<double> answered;
    std::vector<double> settled;
    for (int i = 0; i < rounds; ++i) {
        const auto timing = program.create_next();
        answered.push_back(timing.answered_ms);
        settled.push_back(timing.settled_ms);
    }
    return {median(answered), median(settled)};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::size_t large = 10'000;
    std::size_t run = 1'000;
    std::filesystem::path parent =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--large" && i + 1 < argc) {
            large = static_cast<std::size_t>(std::max(200, std::atoi(argv[++i])));
        } else if (arg == "--run" && i + 1 < argc) {
            run = static_cast<std::size_t>(std::max(200, std::atoi(argv[++i])));
        } else if (arg == "--in" && i + 1 < argc) {
            parent = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--large N] [--run N] [--in DIR]\n", argv[0]);
            return 2;
        }
    }

    std::printf("Reminder create in %s, median of %d creates, answered / settled\n", parent.c_str(), rounds);
    // The small state before and after the large one, so load that comes and goes
    // lands on both sides.
    const auto small_first = creates_at(parent, 100, rounds);
    const auto big = creates_at(parent, large, rounds);
    const auto small_again = creates_at(parent, 100, rounds);
    const Timing small{std::min(small_first.answered_ms, small_again.answered_ms),
                       std::min(small_first.settled_ms, small_again.settled_ms)};
    std::printf("  at %6zu reminders: %9.2f ms  %9.2f ms\n", std::size_t{100}, small.answered_ms, small.settled_ms);
    std::printf("  at %6zu reminders: %9.2f ms  %9.2f ms\n", large, big.answered_ms, big.settled_ms);
    const double ratio = big.settled_ms / small.settled_ms;
    std::printf("  at %zu over at 100 (settled): %.2f (target at most 3)\n", large, ratio);

    std::vector<double> each;
    {
        Program program(parent, 0);
        for (std::size_t i = 0; i < run; ++i) each.push_back(program.create_next().settled_ms);
    }
    const double total = std::accumulate(each.begin(), each.end(), 0.0);
    const double first = std::accumulate(each.begin(), each.begin() + 100, 0.0);
    const double last = std::accumulate(each.end() - 100, each.end(), 0.0);
    const double growth = last / first;
    std::printf("  %zu creates in a row: %.0f ms; first 100: %.1f ms, last 100: %.1f ms, last/first %.2f (target at most 2)\n",
                run, total, first, last, growth);
    std::printf("RESULT reminder_ops small_ms=%.2f large_ms=%.2f ratio=%.2f run_ms=%.0f first_ms=%.1f last_ms=%.1f "
                "growth=%.2f\n",
                small.settled_ms, big.settled_ms, ratio, total, first, last, growth);
    return 0;
}
