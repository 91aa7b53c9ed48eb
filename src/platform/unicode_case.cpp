#include "platform/unicode_case.hpp"

#include <glib.h>

namespace platform {

std::string lowercase_utf8(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    // GLib's answer ends at a NUL, so each run between NULs is lowered on its own.
    std::string result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', from);
        const std::string_view run = text.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from);
        gchar* lowered = g_utf8_strdown(run.data(), static_cast<gssize>(run.size()));
        result += lowered;
        g_free(lowered);
        if (nul == std::string_view::npos) return result;
        result += '\0';
        from = nul + 1;
    }
}

}  // namespace platform
