#pragma once
// Points the program's data folders at a fresh temporary folder for one test.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pembly-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        save("HOME");
        save("XDG_DATA_HOME");
        save("XDG_CACHE_HOME");
        save("XDG_CONFIG_HOME");
        ::setenv("HOME", root_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CACHE_HOME");
        // The login entry lives under the config folder: never the real one in a test.
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const { return root_ / ".local/share/com.pemblynook.zorvy"; }

private:
    void save(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testing_support
