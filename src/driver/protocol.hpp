#pragma once
// The driver's JSON-lines protocol over a Harness (docs/driver-protocol.md).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "driver/harness.hpp"

namespace platform {
class MemoryLoginEntryStore;
}

namespace driver {

enum class Continue { Go, Stop };

class DriverSession {
public:
    using WriteLine = std::function<void(const std::string&)>;

    // `args`: driver options, then "--", then the program's own arguments.
    static base::Result<std::unique_ptr<DriverSession>> create(const std::vector<std::string>& args,
                                                               WriteLine write_line);

    Continue handle_line(const std::string& line);
    // Ends the program if it still runs; answers the driver's exit code (the program's).
    int finish();

private:
    // One line read: the operation's name, its members and the `done` line it ends with.
    struct Request {
        std::string op;
        base::Json json;
        base::Json done;
        std::string text(const char* key, const char* fallback) const;
    };
    // An operation answers an error text when its line cannot be used.
    using Operation = base::Status (DriverSession::*)(const Request&);
    static const std::map<std::string, Operation, std::less<>>& operations();

    DriverSession(HarnessOptions options, WriteLine write_line);
    void write(const base::Json& message);
    void report_exit_if_ended();
    // Lets everything the operation started settle, then writes its `done` line.
    base::Status settle_and_done(const Request& request);

    base::Status invoke(const Request& request);
    base::Status advance(const Request& request);
    base::Status exit_request(const Request& request);
    base::Status platform_exit_request(const Request& request);
    base::Status second_launch(const Request& request);
    base::Status windows(const Request& request);
    base::Status tray(const Request& request);
    base::Status tray_click(const Request& request);
    base::Status tray_icon_click(const Request& request);
    base::Status system_event(const Request& request);
    base::Status login_entry(const Request& request);
    base::Status login_entry_failure(const Request& request);
    base::Status set_monitors(const Request& request);
    base::Status move_window(const Request& request);
    base::Status resize_window(const Request& request);
    base::Status focus_other_program(const Request& request);
    base::Status focus_window(const Request& request);
    base::Status close_window(const Request& request);
    base::Status set_window_state(const Request& request);
    base::Status pointer(const Request& request);
    base::Status opener_calls(const Request& request);
    base::Status idle_time(const Request& request);
    base::Status set_wall_clock(const Request& request);
    base::Status folders(const Request& request);
    base::Status dialog_answer(const Request& request);
    base::Status dialogs(const Request& request);
    base::Status set_endpoints(const Request& request);
    base::Status set_location(const Request& request);

    WriteLine write_line_;
    std::unique_ptr<Harness> harness_;
    std::shared_ptr<platform::MemoryLoginEntryStore> login_entry_;
    bool exit_reported_ = false;
};

}  // namespace driver
