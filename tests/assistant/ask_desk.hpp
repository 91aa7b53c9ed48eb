#pragma once
// The whole program on the simulated desktop, with the calls the Ask and tutorial
// tests make over and over.
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "driver/harness.hpp"
#include "shell/app.hpp"
#include "support/temp_home.hpp"

namespace ask_testing {

struct AskDesk {
    testing_support::TempHome home;
    driver::Harness harness;

    AskDesk() { harness.start(); }

    shell::App app() { return *harness.app(); }

    driver::InvokeReply call(const std::string& window, const std::string& command,
                             base::Json args = base::Json::object()) {
        auto reply = harness.invoke(window, command, std::move(args));
        harness.settle();
        return reply;
    }

    // Payloads of `event` delivered to `window` (any window when empty), in order.
    std::vector<base::Json> received(const std::string& event, const std::string& window = "") {
        std::vector<base::Json> out;
        for (const auto& delivery : harness.desktop().deliveries()) {
            if (delivery.event != event || (!window.empty() && delivery.window != window)) continue;
            out.push_back(base::Json::parse(delivery.payload_json));
        }
        return out;
    }

    shell::headless::WindowSnapshot window(const std::string& label) {
        return harness.desktop().window_snapshot(label).value_or(shell::headless::WindowSnapshot{});
    }

    void make_available() {
        auto reply = call("main", "set_ask_shortcut_available", {{"available", true}});
        if (!reply.ok) throw std::runtime_error(reply.value.dump());
    }

    // Runs `work` on the program's main thread and waits until it settled.
    void on_main(std::function<void(shell::App&)> work) {
        auto handle = app();
        handle.run_on_main_thread([handle, work]() mutable { work(handle); });
        harness.settle();
    }
};

}  // namespace ask_testing
