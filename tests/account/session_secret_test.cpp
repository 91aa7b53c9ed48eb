/*
 * Drives the commands that read, store and delete a session secret through the running program,
 * with a keyring held in memory. Program hands the keyring to the app while it is being built,
 * starts the harness, and call() then invokes a command as a given window. The tests keep their
 * own pointer to the keyring, so they can check what was really stored and not just what a command
 * answered.
 */
#include "account/session_secret.hpp"

#include <gtest/gtest.h>

#include "driver/harness.hpp"
#include "platform/secret_store.hpp"
#include "support/temp_home.hpp"

namespace {

// The keyring commands on the running program, with a keyring in memory (or none).
struct Program {
    explicit Program(std::shared_ptr<platform::SecretStore> keyring) : harness(options(std::move(keyring))) { harness.start(); }
    static driver::HarnessOptions options(std::shared_ptr<platform::SecretStore> keyring) {
        driver::HarnessOptions options;
        // The hook holds its own reference to the keyring. With a null pointer no hook is set, and
        // the app runs without any store.
        if (keyring) options.on_app_built = [keyring](const shell::App& app) { app.manage<platform::SecretStore>(keyring); };
        return options;
    }
    driver::InvokeReply call(const std::string& window, const std::string& name, base::Json payload) {
        return harness.invoke(window, name, std::move(payload));
    }
    // Declared before the harness, so the temporary home is in place first and is removed after
    // the harness has gone.
    testing_support::TempHome home;
    driver::Harness harness;
};

TEST(SessionSecretCommands, KeepReadAndForgetTheMainWindowsToken) {
    auto keyring = std::make_shared<platform::MemorySecretStore>();
    Program program(keyring);
    // A uid without a stored secret reads as null.
    EXPECT_EQ(program.call("main", "read_session_secret", {{"uid", "u1"}}).value, nullptr);
    ASSERT_TRUE(program.call("main", "store_session_secret", {{"uid", " u1 "}, {"secret", "r1"}}).ok);
    EXPECT_EQ(keyring->read("u1")->value_or(""), "r1") << "the uid is trimmed like every other";
    EXPECT_EQ(program.call("main", "read_session_secret", {{"uid", "u1"}}).value, "r1");
    ASSERT_TRUE(program.call("main", "delete_session_secret", {{"uid", "u1"}}).ok);
    EXPECT_EQ(program.call("main", "read_session_secret", {{"uid", "u1"}}).value, nullptr);
}

TEST(SessionSecretCommands, RefuseOtherWindowsAndBadInput) {
    auto keyring = std::make_shared<platform::MemorySecretStore>();
    // Stored beforehand, so the last check can show that no refused read, write or delete changed
    // it.
    ASSERT_TRUE(keyring->write("u1", "r1"));
    Program program(keyring);
    struct Case {
        const char* window;
        const char* command;
        base::Json payload;
    };
    // The first three come from windows other than main. The rest come from main with a uid that
    // holds a path, an empty secret, a secret one byte over the limit, and no secret at all.
    const Case cases[] = {
        {"ask", "read_session_secret", {{"uid", "u1"}}},
        {"pet", "store_session_secret", {{"uid", "u1"}, {"secret", "x"}}},
        {"report", "delete_session_secret", {{"uid", "u1"}}},
        {"main", "read_session_secret", {{"uid", "../u1"}}},
        {"main", "store_session_secret", {{"uid", "u1"}, {"secret", ""}}},
        {"main", "store_session_secret", {{"uid", "u1"}, {"secret", std::string(account::kMaxSessionSecretBytes + 1, 'r')}}},
        {"main", "store_session_secret", {{"uid", "u1"}}},
    };
    for (const auto& c : cases) {
        auto reply = program.call(c.window, c.command, c.payload);
        // The payload is cut to 80 characters because one case carries a very long secret.
        EXPECT_FALSE(reply.ok) << c.window << " " << c.command << " " << c.payload.dump().substr(0, 80);
    }
    EXPECT_EQ(keyring->read("u1")->value_or(""), "r1") << "no refused call touched the keyring";
}

TEST(SessionSecretCommands, WithoutAKeyringTheyFailAndSaySo) {
    // Covers both an app with no store at all and one whose store was built with false; the page
    // gets the same message for each.
    for (auto keyring : {std::shared_ptr<platform::SecretStore>(), std::shared_ptr<platform::SecretStore>(std::make_shared<platform::MemorySecretStore>(false))}) {
        Program program(keyring);
        auto reply = program.call("main", "read_session_secret", {{"uid", "u1"}});
        ASSERT_FALSE(reply.ok);
        EXPECT_NE(reply.value.dump().find("no keyring is available"), std::string::npos) << reply.value.dump();
    }
}

}  // namespace
