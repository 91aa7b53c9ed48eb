/*
 * Checks how a program is entered for start at login, from the quoting of one command line up to
 * the entry file on disk. The Exec tests turn argument lists into text and back without touching
 * files. The store tests then enable, read and disable an entry under a temporary home, so the
 * environment must be redirected before a store is used. The last test drives an in-memory store
 * whose failures can be set by hand.
 */
#include "platform/login_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

using testing_support::EnvOverride;

// The id shows up in the entry's file name and its Icon line, the display name in its Name line.
const platform::LoginEntryIdentity kIdentity{"com.pemblynook.zorvy", "Pembly Nook", "com.pemblynook.zorvy"};

// A temporary home whose autostart folder is the default one under it.
struct AutostartHome {
    // Unsetting the variable keeps a value from the surrounding session from leading the store out
    // of the temporary home.
    AutostartHome() : config({{"XDG_CONFIG_HOME", std::nullopt}}) {}
    std::filesystem::path entry_path() const { return home.root() / ".config/autostart/com.pemblynook.zorvy.desktop"; }
    void write_entry(const std::string& text) const {
        std::filesystem::create_directories(entry_path().parent_path());
        std::ofstream(entry_path()) << text;
    }
    std::string entry_text() const { return base::read_file(entry_path()).value_or("<none>"); }

    // Declared before config, so it is set up first and torn down last.
    testing_support::TempHome home;
    EnvOverride config;
};

TEST(LoginEntryExecLine, ProgramAndArgumentsSurviveTheRoundTrip) {
    // Covers characters special to quoting, to field codes (percent) and to a shell, as well as
    // control characters, an empty argument and a leading space.
    const std::vector<std::vector<std::string>> commands = {
        {"/usr/bin/pembly-nook", "--autostart"},
        {"/opt/Pembly Nook/pembly nook", "--autostart"},
        {"/home/o'neil/say \"hi\"/prog", "--autostart"},
        {"/srv/back\\slash\\\\double/prog", "--autostart"},
        {"/tmp/100%/x%%y%u", "--autostart"},
        {"/tmp/$HOME/`id`/a;b|c&d>e<f~g*h?i#j(k)", "--autostart"},
        {"/tmp/tab\there/new\nline/cr\rreturn", "--autostart"},
        {"/tmp/ünïcode/π", "--autostart", "second arg", ""},
        {" /leading/space", "--autostart"},
    };
    for (const auto& command : commands) {
        const std::string value = platform::exec_line_value(command);
        // A raw line break would end the Exec line early and leave the rest as a line of its own
        // in the entry.
        EXPECT_EQ(value.find('\n'), std::string::npos) << value;
        auto read = platform::split_exec_line_value(value);
        ASSERT_TRUE(read.has_value()) << value << ": " << read.error();
        EXPECT_EQ(*read, command) << value;
    }
}

TEST(LoginEntryExecLine, WritesTheFormsTheDesktopExpects) {
    struct Case {
        std::vector<std::string> command;
        const char* value;
    };
    // The program is quoted even when it is plain, while an argument is quoted only where it needs
    // it: --autostart stays bare, "two words" does not. A percent sign is doubled, since a single
    // one begins a field code.
    const Case cases[] = {
        {{"/usr/bin/pembly-nook", "--autostart"}, R"("/usr/bin/pembly-nook" --autostart)"},
        {{"/opt/Pembly Nook/p", "--autostart"}, R"("/opt/Pembly Nook/p" --autostart)"},
        // Backslash and dollar: escaped inside the quotes, then the backslash once more as a string.
        {{"/a\\b", "--autostart"}, R"("/a\\\\b" --autostart)"},
        {{"/a$b", "--autostart"}, R"("/a\\$b" --autostart)"},
        {{"/a\"b", "--autostart"}, R"("/a\\"b" --autostart)"},
        {{"/100%", "--autostart"}, R"("/100%%" --autostart)"},
        {{"/p", "two words"}, R"("/p" "two words")"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::exec_line_value(c.command), c.value);
}

TEST(LoginEntryExecLine, ReadsOlderAndHandWrittenLines) {
    struct Case {
        const char* value;
        std::vector<std::string> command;
    };
    // Reading is more lenient than writing: bare programs, extra spaces and single escapes are
    // taken, and an empty value is an empty command, not an error.
    const Case cases[] = {
        {"/usr/bin/pembly-nook --autostart", {"/usr/bin/pembly-nook", "--autostart"}},
        {"/usr/bin/pembly-nook", {"/usr/bin/pembly-nook"}},
        {"  /usr/bin/pembly-nook   --autostart  ", {"/usr/bin/pembly-nook", "--autostart"}},
        // Without the string escape: a single backslash before the quote.
        {R"("/a \"b\" c" --autostart)", {"/a \"b\" c", "--autostart"}},
        {R"("\s/lead" --autostart)", {" /lead", "--autostart"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto read = platform::split_exec_line_value(c.value);
        ASSERT_TRUE(read.has_value()) << c.value;
        EXPECT_EQ(*read, c.command) << c.value;
    }
    EXPECT_FALSE(platform::split_exec_line_value(R"("/never/closed --autostart)").has_value());
}

TEST(XdgLoginEntry, EnableWritesAQuotedApprovedEntryAndDisableRemovesIt) {
    AutostartHome home;
    platform::XdgLoginEntryStore store(kIdentity, std::filesystem::path("/opt/Pembly Nook/pembly-nook"));
    // The result is compared whole, so a read error would not pass for false.
    EXPECT_EQ(store.is_enabled(), false);
    ASSERT_TRUE(store.enable({"--autostart"}));
    EXPECT_EQ(home.entry_text(),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pembly Nook\nIcon=com.pemblynook.zorvy\n"
              "Exec=\"/opt/Pembly Nook/pembly-nook\" --autostart\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // The desktops' own validator takes the entry as written.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        // Runs only where the tool is installed; the single quotes keep the path one shell word.
        const std::string validate = "desktop-file-validate '" + home.entry_path().string() + "'";
        EXPECT_EQ(std::system(validate.c_str()), 0) << home.entry_text();
    }
    EXPECT_EQ(store.is_enabled(), true);
    EXPECT_EQ(store.entry_command(), (std::vector<std::string>{"/opt/Pembly Nook/pembly-nook", "--autostart"}));
    // No temporary file may stay beside the finished entry.
    EXPECT_FALSE(std::filesystem::exists(home.entry_path().string() + ".tmp"));

    ASSERT_TRUE(store.disable());
    EXPECT_FALSE(std::filesystem::exists(home.entry_path()));
    EXPECT_EQ(store.is_enabled(), false);
    EXPECT_TRUE(store.disable()) << "no entry is already the wanted state";
}

TEST(XdgLoginEntry, EnabledMeansPresentAndNotSwitchedOffByTheUser) {
    struct Case {
        const char* text;
        bool enabled;
    };
    // The switch is matched without regard to case, spaces around the equals sign or carriage
    // returns, so " = False\r" still turns the entry off.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/pembly-nook --autostart\n", true},
        {"[Desktop Entry]\nExec=/p\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nExec=/p\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\r\nExec=/p\r\nX-GNOME-Autostart-enabled = False\r\n", false},
        {"[Desktop Entry]\nExec=/p\nHidden=true\n", false},
        // Only the main group speaks for the entry.
        {"[Desktop Entry]\nExec=/p\n[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n", true},
        // An entry that names no command still exists: the start-up repair rewrites it.
        {"# nothing useful\n", true},
    };
    for (const auto& c : cases) {
        AutostartHome home;
        home.write_entry(c.text);
        platform::XdgLoginEntryStore store(kIdentity, std::filesystem::path("/p"));
        EXPECT_EQ(store.is_enabled(), c.enabled) << c.text;
    }
}

TEST(XdgLoginEntry, AnUnreadableEntryIsAnErrorNotEnabled) {
    AutostartHome home;
    // A folder in the entry's place exists but cannot be read as a file, whatever rights the test
    // runs with.
    std::filesystem::create_directories(home.entry_path());
    platform::XdgLoginEntryStore store(kIdentity, std::filesystem::path("/p"));
    auto enabled = store.is_enabled();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_TRUE(enabled.error().starts_with("could not read the login entry " + home.entry_path().string()))
        << enabled.error();
    EXPECT_FALSE(store.entry_command().has_value());
    EXPECT_FALSE(store.enable({"--autostart"}).has_value()) << "a folder in the way is not replaced";
}

TEST(XdgLoginEntry, EntryCommandOfAnEntryWithoutUsableExecIsEmpty) {
    // One entry lacks Exec, the other has a quote that never closes. Both give an empty command,
    // whereas an unreadable entry gives an error.
    const char* texts[] = {"[Desktop Entry]\nName=x\n", "[Desktop Entry]\nExec=\"/never/closed\n"};
    for (const char* text : texts) {
        AutostartHome home;
        home.write_entry(text);
        platform::XdgLoginEntryStore store(kIdentity, std::filesystem::path("/p"));
        EXPECT_EQ(store.entry_command(), std::vector<std::string>{}) << text;
    }
}

TEST(XdgLoginEntry, FollowsTheConfigFolderRules) {
    testing_support::TempHome home;
    struct Case {
        std::optional<std::string> config_home;
        std::filesystem::path expected;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset; only an absolute one moves the folder.
    const Case cases[] = {
        {std::nullopt, home.root() / ".config/autostart"},
        {"", home.root() / ".config/autostart"},
        {"relative/config", home.root() / ".config/autostart"},
        {(home.root() / "elsewhere").string(), home.root() / "elsewhere/autostart"},
    };
    for (const auto& c : cases) {
        EnvOverride config({{"XDG_CONFIG_HOME", c.config_home}});
        EXPECT_EQ(platform::autostart_dir(), c.expected) << c.config_home.value_or("<unset>");
    }
    // With no variable left to find a home by, the store must report an error and not guess a
    // folder.
    EnvOverride nobody({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
    platform::XdgLoginEntryStore store(kIdentity, std::filesystem::path("/p"));
    EXPECT_EQ(store.is_enabled().error(), "could not determine the autostart folder: HOME is not set");
}

TEST(XdgLoginEntry, WithoutAGivenProgramTheRunningOneIsWritten) {
    AutostartHome home;
    platform::XdgLoginEntryStore store(kIdentity);
    ASSERT_TRUE(store.enable({"--autostart"}));
    auto running = platform::current_program_path();
    ASSERT_TRUE(running.has_value());
    // A relative path would depend on the working directory at login.
    EXPECT_TRUE(running->is_absolute());
    EXPECT_EQ(store.entry_command(), (std::vector<std::string>{running->string(), "--autostart"}));
}

TEST(MemoryLoginEntry, InjectedFailuresAndRefusedApproval) {
    using Op = platform::MemoryLoginEntryStore::Operation;
    platform::MemoryLoginEntryStore store("/bin/prog");
    ASSERT_TRUE(store.enable({"--autostart"}));
    EXPECT_EQ(store.entry_command(), (std::vector<std::string>{"/bin/prog", "--autostart"}));
    store.set_failure(Op::read, "read broke");
    EXPECT_EQ(store.is_enabled().error(), "read broke");
    store.set_failure(Op::read, std::nullopt);
    EXPECT_EQ(store.is_enabled(), true);
    // Enabling still succeeds after this, but the entry does not count as enabled, so callers must
    // read the state back.
    store.set_refuse_approval(true);
    ASSERT_TRUE(store.enable({"--autostart"}));
    EXPECT_EQ(store.is_enabled(), false);
    // The three is_enabled calls, including the one that failed; entry_command is not counted as a
    // read.
    EXPECT_EQ(store.calls(Op::read), 3);
    EXPECT_EQ(store.calls(Op::enable), 2);
}

}  // namespace
