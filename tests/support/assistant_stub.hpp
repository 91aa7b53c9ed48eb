#pragma once
// Runs tests/support/assistant_stub.py: the assistant API on 127.0.0.1, reached as the
// pages' proxy through a TLS tunnel with a throwaway certificate.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates.hpp"
#include "child_process.hpp"

namespace testing_support {

// What the stub does with a batch of usage records: takes it, or holds the connection
// and never answers.
enum class UsageRoute { takes, hangs };

// The usage connections the stub holds unanswered: now, and at most so far.
struct HeldUsage {
    int held = 0;
    int most = 0;
};

class AssistantStub {
public:
    // `folder` must exist and outlive the stub; requests need "Bearer <token>".
    AssistantStub(const std::filesystem::path& folder, const std::string& token, UsageRoute usage = UsageRoute::takes)
        : folder_(folder) {
        if (!make_certificates(folder_)) return;
        const auto script = std::filesystem::path(PEMBLY_TEST_SOURCE_DIR) / "support" / "assistant_stub.py";
        std::vector<std::string> args{"/usr/bin/python3",
                                      script.string(),
                                      (folder_ / "server.pem").string(),
                                      (folder_ / "server.key").string(),
                                      (folder_ / "port").string(),
                                      (folder_ / "requests.log").string(),
                                      token};
        if (usage == UsageRoute::hangs) {
            args.push_back("--usage-hangs");
            args.push_back(held_file().string());
        }
        process_.emplace(args);
        const std::string port = wait_for_line(folder_ / "port", std::chrono::seconds(20));
        if (!port.empty()) proxy_url_ = "http://127.0.0.1:" + port;
    }

    bool ready() const { return !proxy_url_.empty(); }
    const std::string& proxy_url() const { return proxy_url_; }
    std::filesystem::path certificate() const { return folder_ / "server.pem"; }

    // The API requests so far: {"method", "path", "authorization", "body"}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(folder_ / "requests.log");
        std::string line;
        while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }

    // Read from the stub's own count, kept in a file it replaces whole.
    HeldUsage held_usage() const {
        std::ifstream in(held_file());
        const auto counts = nlohmann::json::parse(in, nullptr, false);
        if (!counts.is_object()) return {};
        return {counts.value("held", 0), counts.value("most", 0)};
    }

private:
    std::filesystem::path held_file() const { return folder_ / "usage-held.json"; }

    std::filesystem::path folder_;
    std::optional<ChildProcess> process_;
    std::string proxy_url_;
};

}  // namespace testing_support
