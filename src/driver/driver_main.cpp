// The headless driver: the whole program on the simulated desktop, spoken to in
// JSON lines on standard input and output. docs/driver-protocol.md describes it.
#include <iostream>
#include <mutex>
#include <string>

#include "driver/protocol.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::mutex output_mutex;
    auto write_line = [&](const std::string& line) {
        std::lock_guard guard(output_mutex);
        std::cout << line << '\n' << std::flush;
    };
    auto session = driver::DriverSession::create(args, write_line);
    if (!session) {
        std::cerr << session.error() << '\n';
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if ((*session)->handle_line(line) == driver::Continue::Stop) break;
    }
    return (*session)->finish();
}
