#pragma once
// A helper program the tests start (a bus daemon, a stub service) and stop again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ChildProcess {
public:
    // Runs `args` (args[0] a path), its standard output into `out` when one is named.
    explicit ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& out = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!out.empty()) {
                if (std::FILE* file = std::fopen(out.c_str(), "w")) ::dup2(::fileno(file), STDOUT_FILENO);
            }
            std::vector<char*> argv;
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The first line of `file` once it has one, or "" after `limit`.
inline std::string wait_for_line(const std::filesystem::path& file,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        std::string text;
        if (std::getline(in, text) && !text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

}  // namespace testing_support
