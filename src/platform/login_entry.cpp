/*
 * Manages the autostart entry that launches the program at login, either as a desktop file or in
 * memory. Enabling turns the command into an Exec value in two layers, argument quoting with
 * doubled percent signs and then string escaping, and writes a whole new file. Reading parses the
 * file into a key map, which serves both the enabled check and the command lookup; the latter
 * undoes the layers in reverse order. The desktop store keeps no copy of the file, so outside
 * edits count at the next call. The memory store guards its state with one mutex and counts each
 * operation before applying an injected failure.
 */
#include "platform/login_entry.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "base/files.hpp"
#include "base/atomic_file.hpp"
#include "platform/folders.hpp"

namespace platform {
namespace {

constexpr std::string_view kDesktopEntryGroup = "[Desktop Entry]";
constexpr std::string_view kApprovalKey = "X-GNOME-Autostart-enabled";

// Characters that the Exec rules only allow inside a quoted argument.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside a quoted argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool contains_any(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// Scans left to right and never looks again at what it has written, so % can become %% without
// looping, and %%%% turns back into %%. `from` must not be empty: an empty match would never
// advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(from)) {
            out += to;
            at += from.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::string exec_argument(std::string_view argument, bool always_quote) {
    // A bare % starts a field code that the desktop would expand.
    const std::string escaped = replace_all(argument, "%", "%%");
    // An empty argument has to be quoted, or it would vanish between two spaces. Doubling the
    // percent signs first does not affect this choice, since % is not a reserved character.
    if (!always_quote && !escaped.empty() && !contains_any(escaped, kReservedInExec)) return escaped;
    std::string quoted = "\"";
    for (char c : escaped) {
        // Inside the quotes only these four characters take a backslash, so a$b becomes "a\$b".
        if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The string escapes of desktop entry values. A leading blank would be trimmed by
// readers, so it is written as \s.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only the first blank needs the escape; blanks further in are not trimmed by readers
            // and stay readable.
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

// Unknown escapes are kept as they are: hand-written entries often put \" where
// the rules want \\", and the Exec reader below understands both.
std::string unescape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // Keeps both characters, so \" reaches the Exec reader unchanged, while \\" arrives
            // there as the same \" after one level of unescaping.
            default:
                out += '\\';
                out += next;
        }
        ++i;
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The keys of the [Desktop Entry] group; the first of a repeated key counts.
std::map<std::string, std::string> desktop_entry_keys(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool in_entry_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; everything left is then consumed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = trim_blanks(line);
        if (trimmed.empty() || trimmed.starts_with('#')) continue;
        if (trimmed.starts_with('[')) {
            // Each header switches the group on or off, so an Exec line under an action group such
            // as [Desktop Action new] is not taken for the main one.
            in_entry_group = trimmed == kDesktopEntryGroup;
            continue;
        }
        // Splits at the first equals sign only, so a value may contain more of them, as in
        // Exec=app --mode=quiet.
        const auto equals = line.find('=');
        if (!in_entry_group || equals == std::string_view::npos) continue;
        const std::string key(trim_blanks(line.substr(0, equals)));
        // emplace leaves an existing key alone, which is what makes the first one count. Values
        // are stored still escaped; split_exec_line_value unescapes the Exec value itself.
        keys.emplace(key, std::string(trim_blanks(line.substr(equals + 1))));
    }
    return keys;
}


// A missing key matches no value, so an entry with neither Hidden nor the approval key counts as
// enabled.
bool key_says(const std::map<std::string, std::string>& keys, std::string_view key, std::string_view value) {
    const auto found = keys.find(std::string(key));
    return found != keys.end() && base::same_ignoring_ascii_case(found->second, value);
}

std::string entry_file_text(const LoginEntryIdentity& identity, const std::vector<std::string>& command) {
    std::string text;
    text += kDesktopEntryGroup;
    text += "\nType=Application\nVersion=1.0\nName=";
    // Escaping turns a line break in the name into \n, so it cannot start another key in the file.
    text += escape_string_value(identity.product_name);
    if (!identity.icon.empty()) {
        text += "\nIcon=";
        text += escape_string_value(identity.icon);
    }
    text += "\nExec=";
    // Already escaped as a string value by exec_line_value; a second pass would double its
    // backslashes.
    text += exec_line_value(command);
    text += "\nTerminal=false\n";
    // Written out as true, and with no Hidden key, so enabling again also undoes an earlier
    // switch-off by the user.
    text += kApprovalKey;
    text += "=true\n";
    return text;
}

}  // namespace

// Quoting comes first and string escaping last, over the whole line. The command /opt/My App/run
// with the arguments 50% and a$b is first "/opt/My App/run" 50%% "a\$b", and the second layer then
// doubles the backslash to give "a\\$b". split_exec_line_value has to undo these steps in the
// opposite order.
std::string exec_line_value(const std::vector<std::string>& command) {
    std::string line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0) line += ' ';
        line += exec_argument(command[i], i == 0);
    }
    return escape_string_value(line);
}

base::Result<std::vector<std::string>> split_exec_line_value(std::string_view value) {
    // The string escapes are the outer layer, so they come off before any quote is looked at.
    const std::string line = unescape_string_value(value);
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            // exchange hands over the finished argument and leaves `current` empty for the next
            // one.
            if (in_argument) arguments.push_back(std::exchange(current, {}));
            in_argument = false;
            ++i;
            continue;
        }
        // Set before the quote is read, so "" still yields an empty argument. Quoted and plain
        // parts that touch join into one: a"b c"d gives ab cd.
        in_argument = true;
        if (c != '"') {
            current += c;
            ++i;
            continue;
        }
        ++i;
        for (;;) {
            if (i >= line.size()) return base::fail("the login entry's command line has an unterminated quote");
            const char inner = line[i];
            if (inner == '"') {
                ++i;
                break;
            }
            // Drops the backslash only before a character that exec_argument would have escaped;
            // before anything else it is kept as ordinary text.
            if (inner == '\\' && i + 1 < line.size() && kEscapedInQuotes.find(line[i + 1]) != std::string_view::npos) {
                current += line[i + 1];
                i += 2;
                continue;
            }
            current += inner;
            ++i;
        }
    }
    if (in_argument) arguments.push_back(std::move(current));
    // Done per argument, after splitting. A single percent sign is left alone, so a field code
    // such as %u stays in the list as written.
    for (auto& argument : arguments) argument = replace_all(argument, "%%", "%");
    return arguments;
}

base::Result<std::filesystem::path> autostart_dir() {
    // A relative value is invalid under the XDG rules and is ignored, not resolved.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        const std::filesystem::path base_dir(config);
        if (base_dir.is_absolute()) return base_dir / "autostart";
    }
    // Reached when XDG_CONFIG_HOME is unset, empty or relative.
    if (const auto home = home_dir()) return std::filesystem::path(*home) / ".config" / "autostart";
    return base::fail("could not determine the autostart folder: HOME is not set");
}

base::Result<std::filesystem::path> current_program_path() {
    std::error_code error;
    // On failure the result is an empty path, so converting it before the error check does no
    // harm.
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return base::fail("could not determine the program path: " + error.message());
    // After an update replaced the program file, the kernel names the old one
    // "(deleted)"; the new program sits at the same path.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return std::filesystem::path(path);
}

// ---- XdgLoginEntryStore ----------------------------------------------------------------

XdgLoginEntryStore::XdgLoginEntryStore(LoginEntryIdentity identity, std::optional<std::filesystem::path> program)
    : identity_(std::move(identity)), program_(std::move(program)) {}

base::Result<std::filesystem::path> XdgLoginEntryStore::entry_path() const {
    auto dir = autostart_dir();
    if (!dir) return base::fail(dir.error());
    return *dir / (identity_.identifier + ".desktop");
}

base::Result<std::optional<std::map<std::string, std::string>>> XdgLoginEntryStore::read_entry() const {
    auto path = entry_path();
    if (!path) return base::fail(path.error());
    std::error_code error;
    const auto status = std::filesystem::status(*path, error);
    // Must come before the error check, because a missing file can set the error code too. The
    // status follows links, so a link to a missing target also counts as no entry.
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (error) return base::fail("could not read the login entry " + path->string() + ": " + error.message());
    auto text = base::read_file(*path);
    if (!text) return base::fail("could not read the login entry " + path->string() + ": " + text.error());
    return desktop_entry_keys(*text);
}

base::Result<bool> XdgLoginEntryStore::is_enabled() {
    auto keys = read_entry();
    if (!keys) return base::fail(keys.error());
    if (!*keys) return false;
    // Hidden=true is how the autostart rules delete an entry; the approval key is
    // what the desktops' startup settings switch.
    return !key_says(**keys, "Hidden", "true") && !key_says(**keys, kApprovalKey, "false");
}

base::Status XdgLoginEntryStore::enable(const std::vector<std::string>& args) {
    auto path = entry_path();
    if (!path) return base::fail(path.error());
    std::filesystem::path program;
    if (program_) {
        program = *program_;
    } else {
        // Looked up at each call, so the entry names the program's location at the time of
        // writing.
        auto running = current_program_path();
        if (!running) return base::fail(running.error());
        program = *running;
    }
    // The program goes first, since exec_line_value always quotes the first element.
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), args.begin(), args.end());
    if (auto written = base::persist_file_atomically(*path, entry_file_text(identity_, command)); !written) {
        return base::fail("could not write the login entry " + path->string() + ": " + written.error());
    }
    return base::ok();
}

base::Status XdgLoginEntryStore::disable() {
    auto path = entry_path();
    if (!path) return base::fail(path.error());
    std::error_code error;
    // remove reports a missing file by its return value and not through the error code, so
    // disabling twice succeeds.
    std::filesystem::remove(*path, error);
    if (error) return base::fail("could not remove the login entry " + path->string() + ": " + error.message());
    return base::ok();
}

base::Result<std::vector<std::string>> XdgLoginEntryStore::entry_command() {
    auto keys = read_entry();
    if (!keys) return base::fail(keys.error());
    if (!*keys) return base::fail("there is no login entry");
    const auto exec = (*keys)->find("Exec");
    // An entry without an Exec key is not an error: the caller gets an empty command, unlike the
    // case of no entry at all.
    if (exec == (*keys)->end()) return std::vector<std::string>{};
    auto command = split_exec_line_value(exec->second);
    // A line the desktop could not run either counts as naming no command, so
    // the start-up repair writes it afresh.
    if (!command) return std::vector<std::string>{};
    return command;
}

// ---- MemoryLoginEntryStore -----------------------------------------------------------------

MemoryLoginEntryStore::MemoryLoginEntryStore(std::string program) : program_(std::move(program)) {}

// The caller must already hold the mutex. The count goes up before the failure is looked up, so
// failed calls are counted too, and each public operation returns on failure before it touches the
// entry.
base::Status MemoryLoginEntryStore::count_and_check(Operation operation) {
    ++calls_[operation];
    if (const auto failure = failures_.find(operation); failure != failures_.end()) {
        return base::fail(failure->second);
    }
    return base::ok();
}

base::Result<bool> MemoryLoginEntryStore::is_enabled() {
    std::lock_guard guard(mutex_);
    if (auto checked = count_and_check(Operation::read); !checked) return base::fail(checked.error());
    return entry_.has_value() && entry_->approved;
}

base::Status MemoryLoginEntryStore::enable(const std::vector<std::string>& args) {
    std::lock_guard guard(mutex_);
    if (auto checked = count_and_check(Operation::enable); !checked) return checked;
    // With approval refused the write still succeeds, but is_enabled answers false afterwards, so
    // a caller can notice only by asking.
    Entry written{{program_}, !refuse_approval_};
    written.command.insert(written.command.end(), args.begin(), args.end());
    entry_ = std::move(written);
    return base::ok();
}

base::Status MemoryLoginEntryStore::disable() {
    std::lock_guard guard(mutex_);
    if (auto checked = count_and_check(Operation::disable); !checked) return checked;
    entry_.reset();
    return base::ok();
}

base::Result<std::vector<std::string>> MemoryLoginEntryStore::entry_command() {
    std::lock_guard guard(mutex_);
    if (auto checked = count_and_check(Operation::inspect); !checked) return base::fail(checked.error());
    if (!entry_) return base::fail("there is no login entry");
    return entry_->command;
}

void MemoryLoginEntryStore::set_entry(std::optional<Entry> entry) {
    std::lock_guard guard(mutex_);
    entry_ = std::move(entry);
}

std::optional<MemoryLoginEntryStore::Entry> MemoryLoginEntryStore::entry() const {
    // Returns a copy, so the caller can inspect it without the lock.
    std::lock_guard guard(mutex_);
    return entry_;
}

void MemoryLoginEntryStore::set_failure(Operation operation, std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    if (error) {
        failures_[operation] = std::move(*error);
    } else {
        failures_.erase(operation);
    }
}

void MemoryLoginEntryStore::set_refuse_approval(bool refuse) {
    std::lock_guard guard(mutex_);
    refuse_approval_ = refuse;
}

int MemoryLoginEntryStore::calls(Operation operation) const {
    std::lock_guard guard(mutex_);
    // An operation that was never called has no element in the map and counts as zero.
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

void MemoryLoginEntryStore::reset() {
    std::lock_guard guard(mutex_);
    entry_.reset();
    failures_.clear();
    calls_.clear();
    refuse_approval_ = false;
}

}  // namespace platform
