#include "context/context.hpp"

#include "context/permissions.hpp"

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

base::Result<AppContext> build_generated_context() {
    AppContext built;
    built.config.identifier = kIdentifier;
    built.config.product_name = kProductName;
    built.config.version = PEMBLY_VERSION;
    built.config.windows.push_back(main_window_description());
    built.config.authorize_builtin = [](std::string_view key, std::string_view window) {
        return check_builtin_command(builtin_permissions(), key, window);
    };
    built.config.authorize_url = [](std::string_view url, std::string_view window) {
        return check_open_url_scope(builtin_permissions(), url, window);
    };
    return built;
}

}  // namespace context
