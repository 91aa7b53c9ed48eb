#pragma once
// The driver's JSON-lines protocol over a Harness.
#include <functional>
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
    DriverSession(HarnessOptions options, WriteLine write_line);
    void write(const base::Json& message);
    void report_exit_if_ended();

    WriteLine write_line_;
    std::unique_ptr<Harness> harness_;
    std::shared_ptr<platform::MemoryLoginEntryStore> login_entry_;
    bool exit_reported_ = false;
};

}  // namespace driver
