#pragma once
// What the program carries compiled in: its identity and the windows the shell
// creates before the setup step.
#include <string>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace context {

inline constexpr const char* kProductName = "Pembly Nook";
inline constexpr const char* kIdentifier = "com.pemblynook.zorvy";

struct AppContext {
    shell::AppConfig config;
};

// The "main" window: created hidden, the setup step decides when it shows.
shell::WindowDescription main_window_description();

base::Result<AppContext> build_generated_context();

}  // namespace context
