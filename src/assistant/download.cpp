#include "assistant/download.hpp"

#include <optional>

#include "assistant/staged_download.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"

namespace assistant {

namespace {

// Longer names are cut to this many bytes, whole characters, the extension kept: the
// staging file beside the target adds its own, and file systems stop at 255.
constexpr std::size_t kNameBytes = 120;
// What follows the last dot counts as the extension only when this short.
constexpr std::size_t kExtensionBytes = 16;

bool is_replaced_separator(char32_t c) { return c == '/' || c == ':' || c == '\\'; }

// Controls the dialog would show as nothing or as boxes: C0, DEL and C1.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The marks and overrides that make text run right to left, which can show
// "report\u202Etxt.exe" as "reportexe.txt".
bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// At most `bytes` bytes of `text`, ending on a character's end.
std::string_view cut_to(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && base::is_utf8_continuation(text[end])) --end;
    return text.substr(0, end);
}

std::string shortened(std::string_view name) {
    if (name.size() <= kNameBytes) return std::string(name);
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot > 0 && name.size() - dot <= kExtensionBytes &&
                               name.find(' ', dot) == std::string_view::npos;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    std::string cut(base::trim_unicode_space(cut_to(stem, kNameBytes - extension.size())));
    return cut + std::string(extension);
}

}  // namespace

std::string suggested_download_name(const std::string& name) {
    std::string plain;
    plain.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const base::Utf8Character character = base::utf8_character_at(name, at);
        at += character.length;
        const char32_t c = character.code_point;
        if (is_bidi_control(c)) continue;
        // A run of dots is one dot, so no part of the name reads as the folder above.
        if (c == '.' && !plain.empty() && plain.back() == '.') continue;
        if (is_replaced_separator(c) || is_control(c) || c == 0xFFFD) {
            plain += '_';
        } else {
            base::append_utf8(plain, c);
        }
    }
    std::string_view trimmed = base::trim_unicode_space(plain);
    // Nor as a hidden file, which the download folder would not show.
    while (!trimmed.empty() && trimmed.front() == '.') trimmed = base::trim_unicode_space(trimmed.substr(1));
    const std::string result = shortened(trimmed);
    return result.empty() ? std::string("download") : result;
}

base::Status write_download(const std::filesystem::path& target, const std::string& bytes) {
    auto staged = StagedDownload::open(target);
    if (!staged) return base::fail(staged.error());
    if (auto written = staged->append(bytes); !written) return written;
    return staged->commit();
}

base::Result<std::optional<std::filesystem::path>> choose_download_location(const shell::App& app,
                                                                           const std::string& caller,
                                                                           const std::string& name) {
    const std::string suggested = suggested_download_name(name);
    auto dialogs = app.try_state<shell::DesktopDialogs>();
    if (!dialogs || !dialogs->presenter) return base::fail("Save panel failed: this desktop has no save dialog");
    // The dialog is modal on the main thread; this task waits for the user's choice.
    shell::FileDialogOptions options;
    auto folder = platform::download_dir();
    options.default_path = folder ? (*folder / suggested).string() : suggested;
    auto chosen =
        app.call_on_main<base::Json>([presenter = dialogs->presenter, options, caller](const shell::App& main) {
            const auto owner = main.get_window(caller);
            return base::Result<base::Json>(
                presenter->choose_files(shell::FileDialogKind::Save, options, owner ? &*owner : nullptr));
        });
    if (!chosen) return base::fail("Save panel failed: " + chosen.error());
    if (chosen->is_null()) return std::optional<std::filesystem::path>();
    if (!chosen->is_string()) return base::fail("Save location is not a file path: " + chosen->dump());
    const std::string location = chosen->get<std::string>();
    if (location.empty() || location.front() != '/') {
        return base::fail("Save location is not a file path: " + location);
    }
    return std::optional<std::filesystem::path>(location);
}

base::Result<base::Json> save_assistant_download(const shell::App& app, const std::string& caller,
                                                 const std::string& name, const std::string& data_base64) {
    auto bytes = base::base64_decode(data_base64);
    if (!bytes) return base::fail("Download body is not base64: " + bytes.error());
    if (bytes->empty()) return base::fail("Download body is empty");
    auto location = choose_download_location(app, caller, name);
    if (!location) return base::fail(std::move(location.error()));
    if (!*location) return base::Json(nullptr);
    if (auto written = write_download(**location, *bytes); !written) {
        return base::fail("Failed to write file: " + written.error());
    }
    return base::Json((*location)->string());
}

}  // namespace assistant
