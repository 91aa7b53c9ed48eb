#pragma once
// Runs build/pembly-driver with a script of lines on its standard input and keeps
// every line it wrote, in order.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace testing_support {

struct DriverOutput {
    std::vector<base::Json> lines;
    int status = -1;

    // The lines of one type, in order.
    std::vector<base::Json> of_type(const std::string& type) const {
        std::vector<base::Json> out;
        for (const auto& line : lines) {
            if (line.is_object() && line.value("type", "") == type) out.push_back(line);
        }
        return out;
    }
    // The types of every line but page events, which come whenever the program sends them.
    std::vector<std::string> types_without_events() const {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            const auto type = line.is_object() ? line.value("type", "?") : std::string("?");
            if (type != "event" && type != "channel") out.push_back(type);
        }
        return out;
    }
};

// `options` and `environment` are shell words put before the driver and after it.
inline DriverOutput run_driver_script(const TempHome& home, const std::string& options,
                                      const std::vector<std::string>& input, const std::string& environment = "") {
    const auto script = home.root() / "input.jsonl";
    {
        std::ofstream out(script);
        for (const auto& line : input) out << line << '\n';
    }
    const std::string command = "HOME='" + home.root().string() + "' " + environment + " '" + PEMBLY_DRIVER_PATH +
                                "' " + options + " < '" + script.string() + "' 2>/dev/null";
    DriverOutput run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[65536];
    std::string pending;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        pending += buffer;
        if (!pending.empty() && pending.back() == '\n') {
            auto parsed = base::parse_json(pending);
            run.lines.push_back(parsed ? *parsed : base::Json(pending));
            pending.clear();
        }
    }
    run.status = ::pclose(pipe);
    return run;
}

}  // namespace testing_support
