#pragma once
// An application running on the simulated desktop, for tests that go through its loop.
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"

namespace testing_support {

// A configuration with one window of that label.
inline shell::AppConfig one_window(const std::string& label) {
    shell::AppConfig config;
    shell::WindowDescription window;
    window.label = label;
    config.windows.push_back(window);
    return config;
}

// An application on the simulated desktop with its loop on a thread of its own.
class RunningApp {
public:
    explicit RunningApp(shell::AppBuilder builder, shell::AppConfig config = {}) {
        auto clock = std::make_shared<runtime::ManualClock>();
        tasks_ = std::make_shared<runtime::Runtime>(clock, 2);
        desktop_ = std::make_shared<shell::headless::HeadlessBackend>();
        app_ = *builder.build(std::move(config), desktop_, tasks_);
        loop_ = std::thread([this] { code_ = app_.run([](shell::App&, shell::RunEvent&) {}); });
        desktop_->wait_main_idle();
    }
    ~RunningApp() {
        desktop_->quit(0);
        loop_.join();
    }
    shell::Reply invoke(const std::string& label, const std::string& name, base::Json args) {
        std::promise<shell::Reply> answered;
        auto future = answered.get_future();
        desktop_->page_invoke(label, name, std::move(args), [&](shell::Reply reply) { answered.set_value(reply); });
        return future.get();
    }
    // A message as the window's page sends it to its bridge, and what it is answered.
    shell::BridgeAnswer message(const std::string& label, std::string text) {
        std::promise<shell::BridgeAnswer> answered;
        auto future = answered.get_future();
        desktop_->page_message(label, std::move(text),
                               [&](shell::BridgeAnswer answer) { answered.set_value(std::move(answer)); });
        return future.get();
    }
    shell::App& app() { return app_; }
    shell::headless::HeadlessBackend& desktop() { return *desktop_; }

private:
    std::shared_ptr<runtime::Runtime> tasks_;
    std::shared_ptr<shell::headless::HeadlessBackend> desktop_;
    shell::App app_;
    std::thread loop_;
    int code_ = -1;
};

}  // namespace testing_support
