#pragma once
// What the program carries compiled in: its identity and the windows the shell
// creates before the setup step.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace context {

inline constexpr const char* kProductName = "Pembly Nook";
inline constexpr const char* kIdentifier = "com.pemblynook.zorvy";

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct UpdaterSettings {
    // The manifest URL with {{target}}, {{arch}} and {{current_version}} to fill in.
    std::vector<std::string> endpoints;
    // The base64 text of the minisign public key file.
    std::string pubkey;
};

// Where sign-in goes: Google's OAuth endpoints and the service the pages talk to.
// Also in config.plugin_settings["account"], where the running program reads them.
struct SignInSettings {
    std::string google_authorization_endpoint;
    std::string google_token_endpoint;
    std::string service_base_url;
};

struct AppContext {
    shell::AppConfig config;
    PackageInfo package;
    UpdaterSettings updater;
    SignInSettings sign_in;
};

// The 32 x 32 RGBA picture every window shows unless it has its own.
std::vector<std::uint8_t> default_window_icon();

// The "main" window: created hidden, the setup step decides when it shows.
shell::WindowDescription main_window_description();

base::Result<AppContext> build_generated_context();

}  // namespace context
