#pragma once
// The harness's script folder of a test build: requests go in by rename, results come
// back the same way (see shell/gtk/e2e_scripts.hpp).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

class ScriptFolder {
public:
    explicit ScriptFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    const std::filesystem::path& path() const { return folder_; }
    void request(const std::string& name, const std::string& window, const std::string& script) const {
        // A result left from an earlier request of the same name must not answer this one.
        std::filesystem::remove(result_path(name));
        const auto part = folder_ / (name + ".part");
        {
            std::ofstream out(part);
            out << R"({"window":")" << window << R"(","script":)" << quoted(script) << "}";
        }
        std::filesystem::rename(part, folder_ / (name + ".request.json"));
    }
    std::filesystem::path result_path(const std::string& name) const { return folder_ / (name + ".result.json"); }
    std::string result(const std::string& name) const {
        std::ifstream in(result_path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out + "\"";
    }
    std::filesystem::path folder_;
};

}  // namespace e2e
