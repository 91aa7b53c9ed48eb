// The permission table as pages meet it: through the shell's command road.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "context/permissions.hpp"
#include "driver/harness.hpp"
#include "support/temp_home.hpp"

namespace {

// Each case goes through a started shell and compares the whole reply text, so the wording of a
// refusal is fixed here as well. Three answers appear: granted but not available on this desktop,
// refused by the table, and, for open_url, granted by the table but refused for its address. The
// last two cases show that holding the key does not settle the matter; the URL is judged
// afterwards.
TEST(BuiltinPermissions, PagesAreCheckedBeforeABuiltInRuns) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    struct Case {
        const char* window;
        const char* command;
        base::Json args;
        const char* error;
    };
    const Case cases[] = {
        // Granted, with no counterpart on this desktop.
        {"ask", "plugin:tray|new", base::Json::object(), "plugin:tray|new is not available on this desktop"},
        {"ask", "plugin:dialog|message", base::Json{{"message", "hi"}},
         "Command plugin:dialog|message not allowed by ACL"},
        {"ask", "plugin:updater|check", base::Json::object(), "Command plugin:updater|check not allowed by ACL"},
        {"pet", "plugin:process|exit", base::Json::object(), "Command plugin:process|exit not allowed by ACL"},
        {"main", "plugin:dialog|save", base::Json::object(), "Command plugin:dialog|save not allowed by ACL"},
        {"pet", "plugin:opener|open_url", base::Json{{"url", "file:///etc/passwd"}},
         "Not allowed to open url file:///etc/passwd"},
        {"ask", "plugin:opener|open_url", base::Json{{"url", "javascript:alert(1)"}},
         "Not allowed to open url javascript:alert(1)"},
    };
    for (const auto& c : cases) {
        auto reply = harness.invoke(c.window, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.window << " " << c.command;
        // The error text comes back in the same value field that carries a result, so ok must be
        // checked too: a command that succeeded with this very text would otherwise pass.
        EXPECT_EQ(reply.value, c.error) << c.window << " " << c.command;
    }
    // Program commands are not in the table.
    EXPECT_TRUE(harness.invoke("reminder", "get_wellness_system_state", base::Json::object()).ok);
    EXPECT_FALSE(harness.exit_code().has_value()) << "a refused exit request changes nothing";
}

// Every key the table grants either does what it says or says it is not available
// here; none passes the check only to be answered as an unknown command.
TEST(BuiltinPermissions, EveryGrantedKeyAnswersWithItsBehaviourOrAsNotAvailable) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    // These act on the world (a restart, the update server) when called.
    const std::set<std::string, std::less<>> acting = {"plugin:process|restart", "plugin:updater|check",
                                                       "plugin:updater|download", "plugin:updater|install",
                                                       "plugin:updater|download_and_install"};
    std::size_t answered = 0;
    for (const auto& [key, grants] : context::builtin_permissions().granted) {
        // Keys in the acting set are left out before the call, since the harness would really run
        // them.
        if (acting.contains(key)) continue;
        // The caller is the first window of the key's first grant, which makes sure the permission
        // check lets the call through. Both lists must be non-empty, because front() on an empty
        // list is undefined.
        const std::string window = grants.front().windows.front();
        // The arguments are empty for each key, so a command that needs some may fail. That still
        // passes, as long as the text holds neither "not found" nor "not allowed".
        auto reply = harness.invoke(window, key, base::Json::object());
        // A reply that is not text, such as an object or null, becomes the empty string. It passes
        // both searches below and counts as answered.
        const std::string text = reply.value.is_string() ? reply.value.get<std::string>() : "";
        EXPECT_EQ(text.find("not found"), std::string::npos) << key << ": " << text;
        EXPECT_EQ(text.find("not allowed"), std::string::npos) << key << ": " << text;
        // The comparison is against the full sentence for this key, so an error about a missing
        // argument also counts as an answer.
        if (text != key + " is not available on this desktop") ++answered;
    }
    // The getters, the drag, the events, the folders and the version.
    EXPECT_GE(answered, 17u);
}

TEST(BuiltinPermissions, TheBuiltInsPagesCallAnswerWithTheirBehaviour) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    // Expects success and hands back the value. It uses EXPECT, so after a failure the test goes
    // on and the error text reaches the next comparison.
    auto ok = [&](const char* window, const char* key, base::Json args) {
        auto reply = harness.invoke(window, key, std::move(args));
        EXPECT_TRUE(reply.ok) << window << " " << key << ": " << reply.value.dump();
        return reply.value;
    };
    EXPECT_EQ(ok("main", "plugin:app|version", base::Json::object()), PEMBLY_VERSION);
    EXPECT_EQ(ok("ask", "plugin:app|name", base::Json::object()), "Pembly Nook");

    // Window getters read the calling window unless another is named.
    EXPECT_EQ(ok("pet", "plugin:window|title", base::Json::object()), "Pembly Nook Pet");
    EXPECT_EQ(ok("pet", "plugin:window|title", base::Json{{"label", "ask"}}), "Ask");
    const auto size = ok("ask", "plugin:window|inner_size", base::Json::object());
    // A missing width falls back to 0 and so fails in the same way as a width of zero.
    EXPECT_GT(size.value("width", 0), 0) << size.dump();
    EXPECT_TRUE(ok("main", "plugin:window|is_visible", base::Json::object()).is_boolean());
    const auto monitors = ok("main", "plugin:window|available_monitors", base::Json::object());
    // This must stop the test, because the next check reads monitors[0].
    ASSERT_TRUE(monitors.is_array() && !monitors.empty()) << monitors.dump();
    EXPECT_TRUE(monitors[0].contains("workArea") && monitors[0].contains("scaleFactor")) << monitors.dump();
    EXPECT_TRUE(ok("main", "plugin:window|current_monitor", base::Json::object()).is_object());
    // A point far to the left of the monitors is a valid question with no answer: the call
    // succeeds with null and gives no error.
    EXPECT_TRUE(ok("main", "plugin:window|monitor_from_point", base::Json{{"x", -100000}, {"y", 0}}).is_null());
    const auto labels = ok("reminder", "plugin:window|get_all_windows", base::Json::object());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "screensaver"), labels.end()) << labels.dump();
    EXPECT_TRUE(ok("ask", "plugin:window|start_dragging", base::Json::object()).is_null());
    // An unknown label is an error, so this call goes round the ok helper, which expects success.
    EXPECT_EQ(harness.invoke("main", "plugin:window|title", base::Json{{"label", "nowhere"}}).value,
              "window not found: nowhere");

    // Folders by name; a path inside must stay inside.
    const auto pets = ok("main", "plugin:path|resolve_directory", base::Json{{"directory", "appData"}, {"path", "pets"}});
    // The appData name leads to the temporary home's data folder, and the path is joined to it.
    EXPECT_EQ(pets, (home.data_dir() / "pets").string());
    EXPECT_TRUE(ok("main", "plugin:path|resolve_directory", base::Json{{"directory", "resource"}}).is_string());
    // Three ways out of a folder: a leading "..", an absolute path, and "a/../../b", which goes
    // down one level and up two. The last begins harmlessly, so looking only at the first part of
    // the path would let it through.
    for (const char* outside : {"../elsewhere", "/etc", "a/../../b"}) {
        auto refused = harness.invoke("main", "plugin:path|resolve_directory",
                                      base::Json{{"directory", "resource"}, {"path", outside}});
        EXPECT_FALSE(refused.ok) << outside;
    }
    // Not each directory name is accepted: this one is refused even without a path inside it.
    EXPECT_FALSE(harness.invoke("main", "plugin:path|resolve_directory", base::Json{{"directory", "desktop"}}).ok);

    // An event sent through the command reaches the windows like the bridge's own emit.
    ok("pet", "plugin:event|emit_to", base::Json{{"target", "main"}, {"event", "page://hello"}, {"payload", 7}});
    harness.settle();
    bool delivered = false;
    // The harness records deliveries for the whole desktop, so the loop looks for one that matches
    // in window, event name and payload. The payload is compared as JSON text, hence "7" for the
    // number 7.
    for (const auto& delivery : harness.desktop().deliveries()) {
        if (delivery.window == "main" && delivery.event == "page://hello" && delivery.payload_json == "7") delivered = true;
    }
    EXPECT_TRUE(delivered);
}

}  // namespace
