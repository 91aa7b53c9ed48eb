// The command table held against the index of what the pages call: every native command
// is listed there once with the kind it runs as, so a renamed command or one moved between
// the main thread and the runtime cannot slip past the pages that call it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "commands/command_table.hpp"
#include "context/permissions.hpp"
#include "driver/harness.hpp"
#include "support/temp_home.hpp"

namespace {

base::Json read_index() {
    const auto path = std::filesystem::path(PEMBLY_TEST_DATA) / "commands" / "command_index.json";
    auto text = base::read_file(path);
    if (!text) throw std::runtime_error(text.error());
    auto json = base::parse_json(*text);
    if (!json) throw std::runtime_error(json.error());
    return *json;
}

std::string kind_word(commands::CommandKind kind) {
    return kind == commands::CommandKind::Async ? "async" : "sync";
}

TEST(CommandIndex, EveryNativeCommandIsIndexedWithItsKind) {
    const base::Json index = read_index();
    const base::Json& indexed = index.at("commands");
    for (const auto& entry : commands::command_table()) {
        const std::string name(entry.name);
        ASSERT_TRUE(indexed.contains(name)) << name << " is not in the index";
        EXPECT_EQ(indexed.at(name).get<std::string>(), kind_word(entry.kind)) << name;
    }
}

TEST(CommandIndex, EveryIndexedCommandIsNative) {
    const base::Json index = read_index();
    std::set<std::string> native;
    for (const auto& entry : commands::command_table()) native.insert(std::string(entry.name));
    for (const auto& [name, kind] : index.at("commands").items()) {
        EXPECT_TRUE(native.contains(name)) << name << " is indexed but the program has no such command";
    }
    EXPECT_EQ(native.size(), index.at("commands").size());
}

TEST(CommandIndex, TheIndexIsConsistentWithItself) {
    const base::Json index = read_index();
    const base::Json& indexed = index.at("commands");
    std::set<std::string> called;
    for (const auto& [view, list] : index.at("views").items()) {
        for (const auto& name : list) {
            EXPECT_TRUE(indexed.contains(name.get<std::string>())) << view << " calls " << name;
            called.insert(name.get<std::string>());
        }
    }
    // Each native command is called by a view, kept dormant in page code, or called by none.
    for (const auto& [name, kind] : indexed.items()) {
        const bool dormant = index.at("dormant").contains(name);
        bool uncalled = false;
        for (const auto& other : index.at("uncalled")) uncalled = uncalled || other == name;
        const int places = int(called.contains(name)) + int(dormant) + int(uncalled);
        EXPECT_EQ(places, 1) << name;
    }
    // The one name given to a page that the native side never defines (the page's check
    // holds that no page names it).
    for (const auto& [name, view] : index.at("undefined").items()) {
        EXPECT_FALSE(indexed.contains(name)) << name;
    }
}

// The pet's mail-draft tip would call a name the program never defined (this pet page
// draws no such tip): the shell refuses it like any unknown name, and nothing native runs.
TEST(CommandIndex, UndefinedNamesAreRefusedAsNotFound) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    // The index is held for the loop: a range over a member of a temporary would outlive it.
    const base::Json index = read_index();
    for (const auto& [name, view] : index.at("undefined").items()) {
        const auto reply = harness.invoke(view.get<std::string>(), name, base::Json::object());
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_EQ(reply.value, base::Json("Command " + name + " not found"));
    }
}

// The shell's built-in grants as the pages' check reads them (tests/data/commands/
// builtin_grants.json): each "plugin:" key with the windows it is granted to. Held here
// against the table the shell enforces, so the pages are checked against the real grants.
TEST(CommandIndex, TheGrantsThePagesAreCheckedAgainstAreTheShellsOwn) {
    base::Json actual = base::Json::object();
    for (const auto& [key, grants] : context::builtin_permissions().granted) {
        std::set<std::string> windows;
        for (const auto& grant : grants) windows.insert(grant.windows.begin(), grant.windows.end());
        actual[key] = windows;
    }
    const auto path = std::filesystem::path(PEMBLY_TEST_DATA) / "commands" / "builtin_grants.json";
    auto text = base::read_file(path);
    ASSERT_TRUE(text.has_value()) << text.error();
    auto recorded = base::parse_json(*text);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    EXPECT_EQ(*recorded, actual) << "builtin_grants.json should read:\n" << actual.dump(1);
}

}  // namespace
