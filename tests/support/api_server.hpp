/*
 * Starts a child process and exchanges data with it through files in one folder. The constructor
 * makes the certificates, writes a first answer, forks, then polls for the port number. Later
 * answers replace the script file, and received requests are read back from the log. A failed
 * start can still leave a constructed object, so check ready() before using the address.
 */
#pragma once
// Runs tests/support/api_server.py on 127.0.0.1 with a throwaway CA, for tests of
// clients that send requests and read JSON answers (uploads, geocoding).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates.hpp"

namespace testing_support {

class ApiServer {
public:
    // `folder` must exist and outlive the server.
    explicit ApiServer(std::filesystem::path folder) : folder_(std::move(folder)) {
        certificates_made_ = make_certificates(folder_);
        reply(200, "{}");
        const std::filesystem::path script = std::filesystem::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "api_server.py";
        const std::vector<std::string> args = {"python3", script.string(), (folder_ / "server.pem").string(),
                                               (folder_ / "server.key").string(), (folder_ / "port").string(),
                                               (folder_ / "script.json").string(), log_file().string()};
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A loaded machine can take long to start Python; a server that died stops the wait.
        while (std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG this returns 0 while the child runs and its pid once it has exited, for
            // example with 127 when python3 can't be executed. That also reaps it, so pid_ is
            // reset to keep the destructor from signalling a pid the system may have reused.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::ifstream in(folder_ / "port");
            // Fails while the file is missing or empty, which leaves port_ at 0 and the loop
            // polling.
            if (in >> port_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ApiServer() {
        // A pid of -1 must not reach kill, which would then signal every process it may.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    bool ready() const { return certificates_made_ && port_ > 0; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string ca_file() const { return (folder_ / "ca.pem").string(); }

    // Every later request gets this answer; `delay` seconds pass before it.
    void reply(int status, const std::string& body, double delay = 0) {
        const auto temp = folder_ / "script.json.tmp";
        // The temporary stream closes at the end of this statement, so the text is complete before
        // the rename swaps it in whole.
        std::ofstream(temp) << nlohmann::json{{"status", status}, {"body", body}, {"delay", delay}}.dump();
        std::filesystem::rename(temp, folder_ / "script.json");
    }

    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(log_file());
        std::string line;
        while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

private:
    std::filesystem::path log_file() const { return folder_ / "requests.log"; }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool certificates_made_ = false;
};

}  // namespace testing_support
