// The account's pets through the driver program, as a test outside the process sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

// The replies by id; events and other lines are not needed here.
std::map<int, Json> run_driver(const testing_support::TempHome& home, const std::vector<Json>& input) {
    // The input goes through a file because popen opens one direction: the shell feeds this file
    // to the driver's stdin, while the pipe carries its stdout back.
    const auto script = home.root() / "input.jsonl";
    {
        // The inner scope closes the stream, so the last lines are flushed before the driver
        // starts to read them.
        std::ofstream out(script);
        for (const auto& line : input) out << line.dump() << '\n';
    }
    // Single quotes keep spaces in the paths together, so the paths themselves must hold no single
    // quote.
    const std::string command = std::string("HOME='") + home.root().string() + "' '" + PEMBLY_DRIVER_PATH + "' < '" +
                                script.string() + "' 2>/dev/null";
    std::map<int, Json> replies;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return replies;
    std::string pending;
    char buffer[65536];
    // One fgets call returns at most 65535 characters, so a longer reply arrives in pieces and is
    // joined until its newline. A last line without a newline is dropped.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        pending += buffer;
        if (pending.back() != '\n') continue;
        // Lines that do not parse are skipped like events are, and a second reply with the same id
        // would replace the first.
        if (auto line = base::parse_json(pending); line && line->value("type", "") == "reply") {
            replies[(*line)["id"].get<int>()] = *line;
        }
        pending.clear();
    }
    ::pclose(pipe);
    return replies;
}

Json invoke(int id, const char* command, Json args) {
    return {{"op", "invoke"}, {"id", id}, {"window", "main"}, {"cmd", command}, {"args", std::move(args)}};
}

TEST(PetDriver, LegacyMoveSignInListSwitchDeleteSignOut) {
    testing_support::TempHome home;
    fs::create_directories(home.data_dir());
    // The starting settings keep the account's pets inside settings.json, with the active id
    // naming an account pet rather than the local L1.
    std::ofstream(home.data_dir() / "settings.json")
        << R"({"activePetId":"old","pets":[{"id":"L1"}],"userPets":[{"serverId":"old"}],"localeInitialized":true,
              "launchAtStartupMigrationVersion":1})";
    // The order matters, as each call builds on the state left by the one before: u9 signs in,
    // gets two pets, switches to n, loses n, then signs out.
    auto replies = run_driver(home, {
        invoke(1, "get_user_pet_cache", {{"uid", "u9"}}),
        invoke(2, "set_user_pets", {{"uid", "u9"}, {"pets", Json::parse(R"([{"serverId":"old"},{"serverId":"n","generationStatus":"ready"}])")}}),
        invoke(3, "switch_active_user_pet", {{"serverId", "n"}}),
        invoke(4, "delete_user_pet_local", {{"serverId", "n"}}),
        invoke(5, "clear_active_user_pet_cache", Json::object()),
    });
    // This has to stop the test on a missing reply, since the map's operator[] below would quietly
    // insert a null value.
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[1]["ok"]["userPetCache"]["activePetId"], "old");
    EXPECT_EQ(replies[1]["ok"]["settings"]["activePetId"], "L1");
    EXPECT_EQ(replies[2]["ok"]["userPetCache"]["userPets"].size(), 2u);
    EXPECT_EQ(replies[3]["ok"]["userPetCache"]["activePetId"], "n");
    // The active pet n was deleted, and old does not take its place although it is still listed.
    EXPECT_TRUE(replies[4]["ok"]["userPetCache"]["activePetId"].is_null());
    EXPECT_TRUE(replies[5]["ok"]["accountUid"].is_null());
    // Signing out leaves the account's file on disk, with just n gone from it. A missing file
    // becomes empty text, which fails to parse and trips the assertion.
    auto file = base::parse_json(base::read_file(home.data_dir() / "user_pets" / "u9.json").value_or(""));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["userPets"].size(), 1u);
    EXPECT_EQ((*file)["userPets"][0]["serverId"], "old");
    auto settings = base::parse_json(base::read_file(home.data_dir() / "settings.json").value_or(""));
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->contains("userPets"));
}

}  // namespace
