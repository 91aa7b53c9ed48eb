#pragma once
// Runs tests/support/https_server.py on 127.0.0.1 with a throwaway CA and
// server certificate made by the openssl command line tool, so HTTPS code can
// be tested end to end without trusting anything outside the test's folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates.hpp"

namespace testing_support {

class HttpsServer {
public:
    // `folder` must exist and outlive the server; certificates, the script and the log go there.
    // A `tls_version` ("1.1", "1.2", "1.3") is the only one the server speaks; `purposes`
    // are its chain's extended key usages (see make_certificates).
    explicit HttpsServer(std::filesystem::path folder, const std::string& tls_version = {},
                         const ChainPurposes& purposes = {})
        : folder_(std::move(folder)) {
        certificates_made_ = make_certificates(folder_, purposes);
        set_script(nlohmann::json{{"body_file", (folder_ / "empty").string()}, {"etag", nullptr}});
        std::ofstream(folder_ / "empty").flush();
        const std::filesystem::path script = std::filesystem::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "https_server.py";
        const std::vector<std::string> args = {"python3", script.string(), (folder_ / "server.pem").string(),
                                               (folder_ / "server.key").string(), port_file().string(),
                                               (folder_ / "script.json").string(), log_file().string()};
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            if (!tls_version.empty()) ::setenv("PEMBLY_TEST_TLS_VERSION", tls_version.c_str(), 1);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        // Bounded: a server that never comes up leaves port() at 0 and the tests fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A loaded machine can take long to start Python; a server that died stops the wait.
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::ifstream in(port_file());
            if (in >> port_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~HttpsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Certificates made and the server listening.
    bool ready() const { return certificates_made_ && port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path = "/package") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }

    // See https_server.py for the keys; a changed script restarts its step count.
    void set_script(const nlohmann::json& script) {
        const auto temp = folder_ / "script.json.tmp";
        std::ofstream(temp) << script.dump();
        std::filesystem::rename(temp, folder_ / "script.json");
    }

    // The headers (names in lower case) of every request so far, oldest first.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(log_file());
        std::string line;
        while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

private:
    std::filesystem::path port_file() const { return folder_ / "port"; }
    std::filesystem::path log_file() const { return folder_ / "requests.log"; }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool certificates_made_ = false;
};

// A server in a throwaway folder of its own for a whole test suite (making certificates
// and starting python is the slow part); the folder goes with it.
class SuiteHttpsServer {
public:
    explicit SuiteHttpsServer(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        folder_ = ::mkdtemp(pattern.data());
        server_ = std::make_unique<HttpsServer>(folder_);
    }
    ~SuiteHttpsServer() {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SuiteHttpsServer(const SuiteHttpsServer&) = delete;
    SuiteHttpsServer& operator=(const SuiteHttpsServer&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    HttpsServer& server() { return *server_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<HttpsServer> server_;
};

}  // namespace testing_support
