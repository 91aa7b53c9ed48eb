/*
 * Checks how the data, cache, home and download folders are worked out from environment variables
 * and the desktop's folder list. The environment belongs to the whole process, so the FoldersTest
 * fixture saves and clears four variables before each of its tests and puts them back afterwards.
 * Its table can then state a full environment per row and compare three results. The download test
 * uses a temp home instead and looks after XDG_DOWNLOAD_DIR by itself.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr std::array<const char*, 4> kVariables = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME",
                                                   "USERPROFILE"};

// No value removes the variable, while an empty string sets it to empty; the tables below need
// both states.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            const char* value = std::getenv(kVariables[i]);
            // The text is copied before the variable is removed, because the pointer from getenv
            // need not stay valid after that.
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(kVariables[i]);
        }
    }
    // This also runs when an assertion ends a test early, so later tests still find the original
    // environment.
    void TearDown() override {
        for (std::size_t i = 0; i < kVariables.size(); ++i) set_or_unset(kVariables[i], saved_[i]);
    }

private:
    // Entry i belongs to kVariables[i], and no value means that the variable was not set.
    std::array<std::optional<std::string>, kVariables.size()> saved_;
};

const std::string kRoamingError = "could not determine the application data folder: HOME is not set";
const std::string kLocalError =
    "could not determine the local application data folder: HOME is not set";

// In the four inputs, no value means unset and "" means set but empty.
struct Case {
    const char* name;
    std::optional<std::string> xdg_data, xdg_cache, home, userprofile;
    std::optional<std::string> roaming, local, home_dir;  // nullopt: an error is expected
};

TEST_F(FoldersTest, FollowsTheEnvironment) {
    // The expected paths are built from the identifier itself, so the table checks the folder
    // rules and not its spelling.
    const std::string id(platform::kAppIdentifier);
    // A relative or empty XDG variable counts as not set, and each one falls back to home
    // separately. With both XDG folders given, the data and cache folders work even though there
    // is no home. An empty HOME gives way to USERPROFILE; in the last row that is empty too, so
    // all three results are missing.
    const std::array<Case, 8> cases{{
        {"home only", {}, {}, "/home/u", {},
         "/home/u/.local/share/" + id, "/home/u/.cache/" + id, "/home/u"},
        {"xdg wins over home", "/data", "/cache", "/home/u", {},
         "/data/" + id, "/cache/" + id, "/home/u"},
        {"each xdg variable on its own", "/data", {}, "/home/u", {},
         "/data/" + id, "/home/u/.cache/" + id, "/home/u"},
        {"relative xdg is ignored", "rel/data", "rel/cache", "/home/u", {},
         "/home/u/.local/share/" + id, "/home/u/.cache/" + id, "/home/u"},
        {"empty xdg is ignored", "", "", "/home/u", {},
         "/home/u/.local/share/" + id, "/home/u/.cache/" + id, "/home/u"},
        {"xdg without home", "/data", "/cache", {}, {}, "/data/" + id, "/cache/" + id, {}},
        {"userprofile when home is empty", {}, {}, "", "/profile",
         "/profile/.local/share/" + id, "/profile/.cache/" + id, "/profile"},
        {"nothing usable", "relative", "", "", "", {}, {}, {}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four variables are set or removed for each row, so nothing carries over from the row
        // before.
        set_or_unset("XDG_DATA_HOME", c.xdg_data);
        set_or_unset("XDG_CACHE_HOME", c.xdg_cache);
        set_or_unset("HOME", c.home);
        set_or_unset("USERPROFILE", c.userprofile);

        EXPECT_EQ(platform::home_dir(), c.home_dir);

        const auto roaming = platform::roaming_data_dir();
        if (c.roaming) {
            ASSERT_TRUE(roaming) << roaming.error();
            EXPECT_EQ(roaming->string(), *c.roaming);
        } else {
            // The ASSERT checks end the whole test at the first wrong row, because reading an
            // error or value that is not there would be invalid.
            ASSERT_FALSE(roaming);
            EXPECT_EQ(roaming.error(), kRoamingError);
        }

        const auto local = platform::local_data_dir();
        if (c.local) {
            ASSERT_TRUE(local) << local.error();
            EXPECT_EQ(local->string(), *c.local);
        } else {
            ASSERT_FALSE(local);
            EXPECT_EQ(local.error(), kLocalError);
        }
    }
}

// Both variables hold usable folders here, so the result shows their order and not a fallback.
TEST_F(FoldersTest, HomeIsPreferredOverUserProfile) {
    ::setenv("HOME", "/home/u", 1);
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(platform::home_dir(), std::optional<std::string>("/home/u"));
}

// A save dialog opens in the download folder the user's desktop names, only when it
// exists, else in the home folder: never in whatever folder the program started from.
TEST(DownloadFolder, FollowsTheUsersFolderListOrFallsBackToHome) {
    namespace fs = std::filesystem;
    testing_support::TempHome home;
    // This test does not use the fixture, and the fixture's list does not hold this variable, so
    // it is saved here.
    const std::optional<std::string> saved_env =
        std::getenv("XDG_DOWNLOAD_DIR") ? std::optional<std::string>(std::getenv("XDG_DOWNLOAD_DIR")) : std::nullopt;
    const fs::path root = home.root();
    // Downloads exists in each row, so rows that name it in a wrong form fail for their form and
    // not because the folder is missing.
    fs::create_directories(root / "Downloads");
    fs::create_directories(root / "Téléchargements");
    fs::create_directories(root / "elsewhere");
    struct DownloadCase {
        const char* name;
        std::optional<std::string> env;
        std::optional<std::string> listed;  // the XDG_DOWNLOAD_DIR line of user-dirs.dirs
        fs::path expected;
    };
    // The row for home itself expects a trailing slash, which std::filesystem treats as a
    // different path from the plain root. That tells a line that was honoured from the fallback.
    // The unquoted, misnamed and relative lines all end at the fallback.
    const DownloadCase cases[] = {
        {"nothing named", {}, {}, root},
        {"listed below home", {}, "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", root / "Téléchargements"},
        {"listed absolute", {}, "XDG_DOWNLOAD_DIR=\"" + (root / "elsewhere").string() + "\"", root / "elsewhere"},
        {"listed but missing", {}, "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"", root},
        {"listed as home itself", {}, "XDG_DOWNLOAD_DIR=\"$HOME/\"", root / ""},
        {"not in the format", {}, "XDG_DOWNLOAD_DIR=$HOME/Downloads", root},
        {"another variable", {}, "XDG_HOMEDOWNLOAD=\"$HOME/Downloads\"", root},
        {"relative", {}, "XDG_DOWNLOAD_DIR=\"Downloads\"", root},
        {"environment wins", (root / "Downloads").string(), "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"",
         root / "Downloads"},
        {"relative environment is ignored", "Downloads", {}, root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env) ::setenv("XDG_DOWNLOAD_DIR", c.env->c_str(), 1);
        else ::unsetenv("XDG_DOWNLOAD_DIR");
        fs::create_directories(root / ".config");
        // The file is written anew for each row and closed at the end of the statement. The
        // comment and the desktop line ahead of the tested one must be skipped by the reader.
        std::ofstream(root / ".config/user-dirs.dirs", std::ios::trunc)
            << "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            << c.listed.value_or("") << "\n";
        const auto folder = platform::download_dir();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, c.expected);
    }
    if (saved_env) ::setenv("XDG_DOWNLOAD_DIR", saved_env->c_str(), 1);
    else ::unsetenv("XDG_DOWNLOAD_DIR");
}

}  // namespace
