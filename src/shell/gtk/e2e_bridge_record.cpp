#include "shell/gtk/e2e_bridge_record.hpp"

#ifdef PEMBLY_E2E_HOOKS
#include <glib.h>

#include <cstdio>
#include <mutex>

#include "base/log.hpp"

namespace shell::gtk {
namespace {

// Control characters are escaped in JSON text, so a tab or a line break in a field can
// only come from text that is not JSON; it is written as a space to keep the lines whole.
void put_field(std::FILE* file, std::string_view text) {
    for (const char c : text) std::fputc(c == '\t' || c == '\n' || c == '\r' ? ' ' : c, file);
}

}  // namespace

bool recording_bridge() {
    static const bool on = g_getenv("PEMBLY_E2E_RECORD_BRIDGE") != nullptr;
    return on;
}

void record_bridge_message(std::string_view label, std::string_view message, bool error, std::string_view answer) {
    static std::mutex mutex;
    const char* path = g_getenv("PEMBLY_E2E_RECORD_BRIDGE");
    if (path == nullptr) return;
    std::lock_guard guard(mutex);
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        base::log_line("e2e", "cannot append to the bridge record");
        return;
    }
    put_field(file, label);
    std::fputc('\t', file);
    put_field(file, message);
    std::fputc('\t', file);
    if (error) std::fputc('!', file);
    put_field(file, answer);
    std::fputc('\n', file);
    std::fclose(file);
}

}  // namespace shell::gtk
#endif
