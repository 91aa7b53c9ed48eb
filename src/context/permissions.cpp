#include "context/permissions.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace context {

namespace {

// The window sets that grants name. Everything that only looks at or drags its
// own window is open to the ask window too; the assistant tutorial only talks
// through events.
const std::vector<std::string> kFullWindows = {"main", "pet", "reminder", "report", "screensaver"};
const std::vector<std::string> kAskWindow = {"ask"};
const std::vector<std::string> kTutorialWindow = {"assistant-tutorial"};

struct PluginCommands {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// Granted to the ask window and to the full window set.
const std::array<PluginCommands, 9> kSharedCommands = {{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version", "version"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"}},
}};

// Dialogs, restarting, updating and the taskbar belong to the full windows only.
const std::array<PluginCommands, 4> kFullOnlyCommands = {{
    {"dialog", {"message", "open"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"window", {"set_badge_count", "set_overlay_icon"}},
}};

// Every window, the tutorial included.
const std::array<PluginCommands, 1> kEveryWindowCommands = {{
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
}};

// Addresses a browser or mail program is meant for.
const std::vector<std::string> kDefaultUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

std::string command_key(std::string_view plugin, std::string_view command) {
    std::string key = "plugin:";
    key += plugin;
    key += '|';
    key += command;
    return key;
}

template <std::size_t N>
void grant_all(PermissionTable& table, const std::array<PluginCommands, N>& lists,
               std::initializer_list<const std::vector<std::string>*> window_sets) {
    for (const auto& [plugin, commands] : lists) {
        for (std::string_view command : commands) {
            auto& grants = table.granted[command_key(plugin, command)];
            for (const auto* windows : window_sets) {
                Grant grant;
                grant.windows = *windows;
                grants.push_back(std::move(grant));
            }
        }
    }
}

PermissionTable build_table() {
    PermissionTable table;
    grant_all(table, kSharedCommands, {&kAskWindow, &kFullWindows});
    grant_all(table, kFullOnlyCommands, {&kFullWindows});
    grant_all(table, kEveryWindowCommands, {&kAskWindow, &kTutorialWindow, &kFullWindows});
    for (const auto* windows : {&kFullWindows, &kAskWindow}) {
        UrlScope scope;
        scope.windows = *windows;
        scope.allowed = kDefaultUrls;
        table.open_url_scope.push_back(std::move(scope));
    }
    return table;
}

bool any_window_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns,
                               [label](const std::string& pattern) { return glob_match(pattern, label); });
}

// A grant counts only for pages compiled into the program, which is where every
// page of ours comes from.
bool grant_applies(const Grant& grant, std::string_view label) {
    return grant.local_pages && any_window_matches(grant.windows, label);
}

bool any_grant_applies(const std::vector<Grant>& grants, std::string_view label) {
    return std::ranges::any_of(grants, [label](const Grant& grant) { return grant_applies(grant, label); });
}

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one
// character so that malformed text still moves forward.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::size_t next_character(std::string_view text, std::size_t at) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    std::size_t end = at + 1;
    while (end < at + length && end < text.size() &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return end;
}

// The opener reads the scheme without regard to case, so the scope must as well;
// the rest of the address stays as written.
std::string with_lowercase_scheme(std::string_view url) {
    std::string normalised(url);
    const std::size_t colon = normalised.find(':');
    if (colon == std::string::npos) return normalised;
    for (std::size_t i = 0; i < colon; ++i) normalised[i] = base::ascii_lower(normalised[i]);
    return normalised;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    // Where to resume after the most recent '*' when a later literal fails: the
    // star then swallows one more character. One resume point suffices because a
    // later star can always cover what an earlier one would.
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t = next_character(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            resume = next_character(text, resume);
            t = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

const PermissionTable& builtin_permissions() {
    static const PermissionTable table = build_table();
    return table;
}

base::Status check_builtin_command(const PermissionTable& table, std::string_view key,
                                   std::string_view window_label) {
    // The program's own commands have their own dispatcher and declare no permissions.
    if (!key.starts_with("plugin:")) return base::ok();
    if (key == kChannelFetchKey) return base::ok();
    auto refuse = [key] { return base::fail("Command " + std::string(key) + " not allowed by ACL"); };
    if (auto denied = table.denied.find(key);
        denied != table.denied.end() && any_grant_applies(denied->second, window_label)) {
        return refuse();
    }
    if (auto granted = table.granted.find(key);
        granted != table.granted.end() && any_grant_applies(granted->second, window_label)) {
        return base::ok();
    }
    return refuse();
}

base::Status check_open_url_scope(const PermissionTable& table, std::string_view url,
                                  std::string_view window_label) {
    const std::string normalised = with_lowercase_scheme(url);
    auto matches = [&normalised](const std::vector<std::string>& patterns) {
        return std::ranges::any_of(
            patterns, [&normalised](const std::string& pattern) { return glob_match(pattern, normalised); });
    };
    bool allowed = false;
    for (const UrlScope& scope : table.open_url_scope) {
        if (!any_window_matches(scope.windows, window_label)) continue;
        if (matches(scope.denied)) return base::fail("Not allowed to open url " + std::string(url));
        allowed = allowed || matches(scope.allowed);
    }
    if (allowed) return base::ok();
    return base::fail("Not allowed to open url " + std::string(url));
}

std::size_t granted_key_count(const PermissionTable& table) { return table.granted.size(); }

}  // namespace context
