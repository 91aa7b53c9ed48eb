#pragma once
// Which window may call which of the shell's built-in commands. The table is
// fixed at build time; the shell asks it on every "plugin:" call from a page, so
// a window only reaches the commands its view actually needs.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace context {

// One grant of a command: the windows (label patterns) it applies to.
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    // Grants name where the calling page must come from; ours cover only the
    // pages compiled into the program, never a remote site.
    bool local_pages = true;
    bool remote_pages = false;
};

// Allowed URL patterns of the opener, for the windows whose grant brings them.
struct UrlScope {
    std::vector<std::string> windows;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

struct PermissionTable {
    // Command key ("plugin:<plugin>|<command>") -> the grants that allow it.
    std::map<std::string, std::vector<Grant>, std::less<>> granted;
    // Command key -> the grants that refuse it; a refusal wins over any grant.
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::vector<UrlScope> open_url_scope;
};

// The shell's own key for fetching a channel's queued data; every page needs it
// to receive channel messages, so it never goes through the table.
inline constexpr std::string_view kChannelFetchKey = "plugin:__CHANNEL__|fetch";

const PermissionTable& builtin_permissions();

// Allowed, or "Command <key> not allowed by ACL". Keys without the "plugin:"
// prefix are the program's own commands and are always allowed here.
base::Status check_builtin_command(const PermissionTable& table, std::string_view key,
                                   std::string_view window_label);

// Whether open_url from `window_label` may hand `url` to the desktop; the
// refusal is "Not allowed to open url <url>". The scheme matches in any letter case.
base::Status check_open_url_scope(const PermissionTable& table, std::string_view url,
                                  std::string_view window_label);

std::size_t granted_key_count(const PermissionTable& table);

// '*' matches any run of characters (also none), '?' exactly one character;
// everything else matches itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace context
