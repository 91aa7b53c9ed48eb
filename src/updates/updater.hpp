#pragma once
// Updates: the check against the update endpoint (a built-in command of the shell),
// the record it keeps for the page, and the install of a cached, verified package.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/http_client.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"

namespace updates {

// What a check found; kept in the calling window's resource table under a rid.
struct UpdateRecord {
    std::string current_version;
    std::string version;
    std::string target;
    std::string download_url;
    std::string signature;
    platform::HttpHeaders headers;
    std::optional<std::string> proxy_url;
    bool no_proxy = false;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";

// The endpoint with {{target}}, {{arch}} and {{current_version}} filled in.
std::string update_endpoint_url(std::string_view endpoint, std::string_view target, std::string_view arch,
                                std::string_view current_version);

// Reads a manifest ({"version", "notes", "pub_date", and "url"/"signature" either at the top or
// under "platforms"."<target>-<arch>"). Nothing when it offers no newer version.
base::Result<std::optional<UpdateRecord>> parse_update_manifest(const base::Json& manifest,
                                                                std::string_view current_version,
                                                                std::string_view target);

// True when `candidate` is a newer dotted version than `current` ("3.10.0" > "3.9.1").
bool is_newer_version(std::string_view candidate, std::string_view current);

// "plugin:updater|check" and its neighbours.
shell::Plugin updater_plugin();

// The install command's body: downloads into the update cache, verifies, and puts the
// package in place of the installed program. Runs on the blocking pool.
base::Status install_cached_update(const shell::App& app, const std::string& window_label, std::uint32_t rid,
                                   const shell::PageChannel& on_event);

}  // namespace updates
