#include "context/context.hpp"

#include "context/permissions.hpp"

#include <algorithm>
#include <cmath>

namespace context {

shell::WindowDescription main_window_description() {
    shell::WindowDescription main;
    main.label = "main";
    main.url = "index.html";
    main.title = kProductName;
    main.size = {1100, 720};
    main.min_size = shell::LogicalSize{860, 680};
    main.visible = false;
    return main;
}

std::vector<std::uint8_t> default_window_icon() {
    // A warm round face on a clear ground, drawn once at start-up.
    constexpr int kSize = 32;
    std::vector<std::uint8_t> rgba(kSize * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - kSize / 2.0;
            const double dy = y + 0.5 - kSize / 2.0;
            const double distance = std::sqrt(dx * dx + dy * dy);
            const double coverage = std::clamp(14.5 - distance, 0.0, 1.0);
            const bool eye = (std::abs(dx + 5) < 1.6 || std::abs(dx - 5) < 1.6) && std::abs(dy + 3) < 1.6;
            auto* pixel = &rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
            pixel[0] = eye ? 60 : 240;
            pixel[1] = eye ? 40 : 150;
            pixel[2] = eye ? 30 : 60;
            pixel[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return rgba;
}

base::Result<AppContext> build_generated_context() {
    AppContext built;
    built.config.identifier = kIdentifier;
    built.config.product_name = kProductName;
    built.config.version = PEMBLY_VERSION;
    built.config.windows.push_back(main_window_description());
    built.config.default_icon_rgba = default_window_icon();
    built.package = PackageInfo{kProductName, PEMBLY_VERSION, "you", kProductName, "velmo-pane"};
    built.updater.endpoints = {PEMBLY_UPDATER_ENDPOINT};
    built.updater.pubkey = PEMBLY_UPDATER_PUBKEY;
    built.config.plugin_settings["updater"] = base::Json{{"endpoints", built.updater.endpoints}, {"pubkey", built.updater.pubkey}};
    built.sign_in = SignInSettings{PEMBLY_GOOGLE_AUTH_ENDPOINT, PEMBLY_GOOGLE_TOKEN_ENDPOINT, PEMBLY_SERVICE_BASE_URL};
    built.config.plugin_settings["account"] = base::Json{{"googleAuthorizationEndpoint", built.sign_in.google_authorization_endpoint},
                                                         {"googleTokenEndpoint", built.sign_in.google_token_endpoint},
                                                         {"serviceBaseUrl", built.sign_in.service_base_url}};
    built.config.authorize_builtin = [](std::string_view key, std::string_view window) {
        return check_builtin_command(builtin_permissions(), key, window);
    };
    built.config.authorize_url = [](std::string_view url, std::string_view window) {
        return check_open_url_scope(builtin_permissions(), url, window);
    };
    return built;
}

}  // namespace context
