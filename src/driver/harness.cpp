#include "driver/harness.hpp"

#include <future>

#include "account/account_state.hpp"
#include "app/startup.hpp"
#include "shell/opener.hpp"

namespace driver {

Harness::Harness(HarnessOptions options)
    : options_(std::move(options)),
      clock_(options_.wall_start ? std::make_shared<runtime::ManualClock>(*options_.wall_start)
                                 : std::make_shared<runtime::ManualClock>()),
      runtime_(std::make_shared<runtime::Runtime>(clock_, options_.workers)),
      backend_(std::make_shared<shell::headless::HeadlessBackend>()) {}

Harness::~Harness() {
    if (main_thread_.joinable()) {
        if (!backend_->ended()) backend_->quit(0);
        main_thread_.join();
    }
    runtime_->wait_idle();
}

void Harness::start() {
    if (options_.prepare) options_.prepare(*backend_);
    main_thread_ = std::thread([this] {
        app::RunOptions run;
        run.args = options_.args;
        run.backend = backend_;
        run.runtime = runtime_;
        run.build_context = options_.build_context;
        run.dialogs = shell::dialog_plugin(dialogs_);
        run.on_app_built = [this](const shell::App& app) {
            // The desktop's services are the simulated desktop's: links are recorded, never opened.
            app.manage<platform::PointerDevice>(pointer_);
            app.manage<platform::LocationService>(location_);
            app.manage<platform::IdleClock>(idle_);
            app.manage(std::make_shared<shell::DesktopDialogs>(shell::DesktopDialogs{dialogs_}));
            app.manage(std::make_shared<shell::UrlHandler>(shell::UrlHandler{
                [desktop = std::weak_ptr(backend_)](const std::string& url) -> base::Status {
                    auto alive = desktop.lock();
                    if (!alive) return base::fail("the desktop is gone");
                    return alive->open_with_default_handler(url);
                }}));
            if (options_.on_app_built) options_.on_app_built(app);
            std::lock_guard guard(mutex_);
            app_ = app;
            changed_.notify_all();
        };
        int code = app::run(std::move(run));
        // A sign-in still waiting for its browser would wait for good: the real program's
        // process ends under it, here it is told to stop, and answers before the end is known.
        if (auto handle = app()) {
            if (auto sign_in = handle->try_state<account::SignInState>()) sign_in->registry().cancel_all();
        }
        runtime_->wait_idle();
        std::lock_guard guard(mutex_);
        exit_code_ = code;
        changed_.notify_all();
    });
    // Once the application is built its loop starts; a program that ends before that
    // (its context failed) has an exit code instead.
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return app_.has_value() || exit_code_.has_value(); });
    }
    settle();
}

void Harness::settle() {
    // Work moves between the main thread and the runtime. Quiet means both are idle and
    // neither was given anything new since we last looked: every piece of work is counted
    // when it is queued, and timers fire only inside advance().
    while (true) {
        {
            std::unique_lock lock(mutex_);
            if (exit_code_) return;
        }
        const auto posted = backend_->posted_count();
        const auto spawned = runtime_->spawned_count();
        backend_->wait_main_idle();
        runtime_->wait_idle();
        if (backend_->ended()) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return exit_code_.has_value(); });
            return;
        }
        if (backend_->main_idle() && runtime_->idle() && backend_->posted_count() == posted &&
            runtime_->spawned_count() == spawned) {
            return;
        }
    }
}

InvokeReply Harness::invoke(const std::string& window, const std::string& command, base::Json args) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    backend_->page_invoke(window, command, std::move(args),
                          [promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    // An asynchronous command answers from the runtime; settle until it did.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        settle();
        if (exit_code().has_value() && future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            return InvokeReply{false, base::Json("the program has ended")};
        }
        if (future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    }
    auto reply = future.get();
    settle();
    auto parsed = base::parse_json(reply.json);
    return InvokeReply{reply.success, parsed ? *parsed : base::Json(reply.json)};
}

void Harness::invoke_async(const std::string& window, const std::string& command, base::Json args,
                           std::function<void(InvokeReply)> on_reply) {
    backend_->page_invoke(window, command, std::move(args), [on_reply = std::move(on_reply)](shell::Reply reply) {
        auto parsed = base::parse_json(reply.json);
        on_reply(InvokeReply{reply.success, parsed ? *parsed : base::Json(reply.json)});
    });
}

void Harness::advance(runtime::Duration by) {
    // Step in small slices so work started by one timer settles before the next fires.
    const runtime::Duration slice(10);
    auto left = by;
    while (left > runtime::Duration::zero()) {
        auto step = std::min(left, slice);
        clock_->advance(step);
        left -= step;
        settle();
        if (exit_code()) return;
    }
}

void Harness::request_exit(int code) {
    if (auto handle = app()) handle->request_exit(code);
    settle();
}

void Harness::second_launch(std::vector<std::string> args, std::string cwd) {
    if (auto handle = app()) handle->deliver_second_instance(std::move(args), std::move(cwd));
    settle();
}

std::optional<int> Harness::exit_code() const {
    std::lock_guard guard(mutex_);
    return exit_code_;
}

std::optional<shell::App> Harness::app() const {
    std::lock_guard guard(mutex_);
    return app_;
}

}  // namespace driver
