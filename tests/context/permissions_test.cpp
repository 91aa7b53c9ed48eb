/*
 * Checks the permission table directly, without a running shell. Lists of cases feed
 * check_builtin_command(), which decides by command key and window label, and
 * check_open_url_scope(), which decides by address and window. Counts over the whole table then
 * back up the single cases, so a change to the grants usually means changing the totals as well.
 * glob_match() is tested on its own at the end.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using context::builtin_permissions;
using context::check_builtin_command;
using context::check_open_url_scope;

// The windows that reach the whole table. kAllWindows adds ask and assistant-tutorial, which reach
// less.
const std::vector<std::string> kFullWindows = {"main", "pet", "reminder", "report", "screensaver"};
const std::vector<std::string> kAllWindows = {"main",        "pet", "reminder",
                                              "report",      "screensaver",
                                              "ask",         "assistant-tutorial"};

// The complete refusal text, which names the key but not the window.
std::string refusal(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

struct CommandCase {
    std::string key;
    std::string window;
    bool allowed;
};

// Besides plain grants and refusals, these cases fix how labels and keys are compared. A trailing
// space, another case or an empty label is enough for a refusal. plugin_like_name passes from any
// window because the colon is part of the "plugin:" prefix that marks a built-in command.
const std::vector<CommandCase> kCommandCases = {
    {"plugin:window|start_dragging", "ask", true},
    {"plugin:window|start_dragging", "pet", true},
    {"plugin:window|start_dragging", "assistant-tutorial", false},
    {"plugin:updater|check", "main", true},
    {"plugin:updater|check", "ask", false},
    {"plugin:opener|open_url", "pet", true},
    {"plugin:opener|open_url", "ask", true},
    {"plugin:opener|open_url", "assistant-tutorial", false},
    {"plugin:opener|open_path", "main", false},
    {"plugin:process|exit", "main", false},
    {"plugin:process|restart", "main", true},
    {"plugin:app|version", "ask", true},
    {"plugin:app|version", "assistant-tutorial", false},
    // Window labels are matched exactly: unknown or differently cased labels get nothing.
    {"plugin:window|start_dragging", "settings", false},
    {"plugin:event|listen", "settings", false},
    {"plugin:updater|check", "Main", false},
    {"plugin:window|start_dragging", "ASK", false},
    {"plugin:window|start_dragging", "", false},
    {"plugin:window|start_dragging", "main ", false},
    // Keys are compared whole, not by prefix or in another case.
    {"plugin:window|start_dragging2", "main", false},
    {"plugin:window|", "main", false},
    {"plugin:Window|start_dragging", "main", false},
    {"plugin:", "main", false},
    // The program's own commands never go through the table.
    {"get_settings", "assistant-tutorial", true},
    {"get_settings", "settings", true},
    {"plugin_like_name", "assistant-tutorial", true},
    {std::string(context::kChannelFetchKey), "assistant-tutorial", true},
};

TEST(Permissions, DecidesEachCallByKeyAndWindow) {
    const auto& table = builtin_permissions();
    for (const auto& [key, window, allowed] : kCommandCases) {
        SCOPED_TRACE(key + " from '" + window + "'");
        const auto checked = check_builtin_command(table, key, window);
        if (allowed) {
            // GoogleTest evaluates the message only when the expectation fails, so error() is not
            // read from a result that holds a value.
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            // A failure here ends the whole test, so later cases are not run; the trace above
            // names the case that stopped it.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), refusal(key));
        }
    }
}

TEST(Permissions, EventsReachEveryWindow) {
    // These four keys are all that assistant-tutorial reaches, as the count of 4 further down
    // confirms.
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                            "plugin:event|emit_to"}) {
        for (const auto& window : kAllWindows) {
            EXPECT_TRUE(check_builtin_command(builtin_permissions(), key, window).has_value())
                << key << " from " << window;
        }
    }
}

TEST(Permissions, CommandsNoWindowMayCall) {
    // Grants are made per command, not per plugin: dialog|save is refused to all windows while
    // dialog|open and dialog|message are granted to the full ones.
    for (const std::string key : {"plugin:autostart|enable", "plugin:autostart|is_enabled",
                                  "plugin:dialog|save", "plugin:window|set_position",
                                  "plugin:window|close", "plugin:window|show",
                                  "plugin:webview|set_webview_focus", "plugin:process|exit"}) {
        for (const auto& window : kAllWindows) {
            const auto checked = check_builtin_command(builtin_permissions(), key, window);
            ASSERT_FALSE(checked.has_value()) << key << " from " << window;
            EXPECT_EQ(checked.error(), refusal(key));
        }
    }
}

TEST(Permissions, DialogsUpdaterAndTaskbarOnlyForTheFullWindows) {
    // These nine keys are the whole difference between the full windows and ask: 104 granted keys
    // less 9 leaves the 95 counted below. Moving a key in or out of this group changes both
    // numbers.
    const std::array<const char*, 9> full_only = {
        "plugin:dialog|message",       "plugin:dialog|open",
        "plugin:process|restart",      "plugin:updater|check",
        "plugin:updater|download",     "plugin:updater|download_and_install",
        "plugin:updater|install",      "plugin:window|set_badge_count",
        "plugin:window|set_overlay_icon"};
    for (const char* key : full_only) {
        for (const auto& window : kFullWindows) {
            EXPECT_TRUE(check_builtin_command(builtin_permissions(), key, window).has_value())
                << key << " from " << window;
        }
        for (const char* window : {"ask", "assistant-tutorial"}) {
            EXPECT_FALSE(check_builtin_command(builtin_permissions(), key, window).has_value())
                << key << " from " << window;
        }
    }
}

// Counting what each window reaches over the whole table catches a key granted to
// the wrong set, which spot checks of single keys would miss.
TEST(Permissions, EachWindowReachesItsShareOfTheTable) {
    const auto& table = builtin_permissions();
    EXPECT_EQ(context::granted_key_count(table), 104U);
    // Counts the granted keys that the given window may call, by asking the real check for each
    // one.
    auto reachable = [&table](const std::string& window) {
        std::size_t count = 0;
        for (const auto& entry : table.granted) {
            // A key without the prefix would pass from any window, as get_settings does above, and
            // its grant would have no effect. EXPECT is needed here, because ASSERT works only in
            // functions that return void.
            EXPECT_TRUE(entry.first.starts_with("plugin:")) << entry.first;
            if (check_builtin_command(table, entry.first, window)) ++count;
        }
        return count;
    };
    for (const auto& window : kFullWindows) EXPECT_EQ(reachable(window), 104U) << window;
    EXPECT_EQ(reachable("ask"), 95U);
    EXPECT_EQ(reachable("assistant-tutorial"), 4U);
    // An unknown label reaches nothing, not even the events.
    EXPECT_EQ(reachable("settings"), 0U);
    // With no denied entries, the results above come from the grants alone.
    EXPECT_TRUE(table.denied.empty());
}

struct UrlCase {
    std::string url;
    std::string window;
    bool allowed;
};

const std::vector<UrlCase> kUrlCases = {
    {"mailto:someone@example.com", "pet", true},
    {"mailto:someone@example.com", "ask", true},
    {"MAILTO:someone@example.com", "pet", true},
    {"https://example.com/path?q=1", "main", true},
    {"HtTpS://example.com", "main", true},
    {"http://example.com", "report", true},
    {"tel:+123456", "main", true},
    {"file:///etc/passwd", "pet", false},
    {"javascript:alert(1)", "main", false},
    {"http:example.com", "main", false},
    {"https:/example.com", "main", false},
    {"httpsx://example.com", "main", false},
    {"xhttps://example.com", "main", false},
    {"example.com", "main", false},
    {"", "main", false},
    // The tutorial window and unknown windows carry no URL scope at all.
    {"https://example.com", "assistant-tutorial", false},
    {"https://example.com", "settings", false},
};

TEST(Permissions, OpenUrlScopeAdmitsWebMailAndPhoneAddresses) {
    const auto& table = builtin_permissions();
    for (const auto& [url, window, allowed] : kUrlCases) {
        SCOPED_TRACE(url + " from '" + window + "'");
        const auto checked = check_open_url_scope(table, url, window);
        if (allowed) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            // The refusal repeats the address as given and reads the same whether the address or
            // the window was the reason.
            EXPECT_EQ(checked.error(), "Not allowed to open url " + url);
        }
    }
}

TEST(Permissions, FileUrlPassesTheTableButNotTheScope) {
    const auto& table = builtin_permissions();
    // The table sees only the key and the window, never the arguments. A caller of open_url
    // therefore has to make both checks, this one and the scope check on the address.
    EXPECT_TRUE(check_builtin_command(table, "plugin:opener|open_url", "pet").has_value());
    const auto scoped = check_open_url_scope(table, "file:///home/user/notes.txt", "pet");
    ASSERT_FALSE(scoped.has_value());
    EXPECT_EQ(scoped.error(), "Not allowed to open url file:///home/user/notes.txt");
}

struct GlobCase {
    std::string pattern;
    std::string text;
    bool matches;
};

const std::vector<GlobCase> kGlobCases = {
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "mai", false},
    {"main", "mainx", false},
    {"", "", true},
    {"", "x", false},
    {"*", "", true},
    {"*", "anything/at:all", true},
    {"http://*", "http://", true},
    {"http://*", "http:/", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "abcbc", true},
    {"a*b*c", "abcb", false},
    {"*ab", "aab", true},
    {"*ab", "aba", false},
    {"**x", "yyx", true},
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"?", "\xc3\xa9", true},          // one two-byte character
    {"a?c", "a\xe2\x82\xac" "c", true},  // one three-byte character
    {"??", "\xc3\xa9", false},
    {"*?x", "\xc3\xa9x", true},
};

TEST(Permissions, GlobMatchesStarsAndSingleCharacters) {
    // The pattern must cover the whole text, so "main" does not match "mainx", and a star also
    // takes slashes and colons.
    for (const auto& [pattern, text, matches] : kGlobCases) {
        EXPECT_EQ(context::glob_match(pattern, text), matches) << "'" << pattern << "' vs '" << text << "'";
    }
}

}  // namespace
