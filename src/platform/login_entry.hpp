#pragma once
// Launch at login: the per-user entry that makes the desktop start the program
// when the user logs in. On this platform it is an XDG autostart desktop entry,
// "<config>/autostart/<identifier>.desktop", that names the program and its
// arguments on its Exec line and carries the user's approval in
// X-GNOME-Autostart-enabled.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The three questions the program asks about its login entry, and the one
// inspection the start-up repair needs.
class LoginEntryStore {
public:
    virtual ~LoginEntryStore() = default;
    // True when an entry exists and the user has not switched it off. An entry
    // that cannot be read is an error, never "enabled".
    virtual base::Result<bool> is_enabled() = 0;
    // Writes the entry afresh: this program followed by `args`, approved.
    virtual base::Status enable(const std::vector<std::string>& args) = 0;
    // Removes the entry; having none is not a failure.
    virtual base::Status disable() = 0;
    // The command line the entry starts, program first, split the way the desktop
    // splits it. Empty when the entry names no usable command.
    virtual base::Result<std::vector<std::string>> entry_command() = 0;
};

// ---- Desktop Entry Exec lines ----------------------------------------------------

// The Exec value as it is written in the file: every argument %-escaped, quoted
// when it holds a reserved character (the program, the first element, always),
// and the whole line escaped as a desktop-entry string.
std::string exec_line_value(const std::vector<std::string>& command);
// The reverse, from the value in the file. Reads the quoted form and the plain
// space-separated form older entries use. Fails on an unterminated quote.
base::Result<std::vector<std::string>> split_exec_line_value(std::string_view value);

// ---- The desktop's autostart entry ---------------------------------------------------

// $XDG_CONFIG_HOME/autostart when that is an absolute path, else $HOME/.config/autostart.
base::Result<std::filesystem::path> autostart_dir();

// The running program's full path, as the kernel reports it.
base::Result<std::filesystem::path> current_program_path();

struct LoginEntryIdentity {
    // Names the entry's file: "<identifier>.desktop".
    std::string identifier;
    // The entry's Name, shown in the desktop's list of startup programs.
    std::string product_name;
    // The icon that list shows beside it, by its name in the icon theme; none when empty.
    std::string icon;
};

class XdgLoginEntryStore final : public LoginEntryStore {
public:
    // `program` defaults to the running program, looked up when the entry is written.
    explicit XdgLoginEntryStore(LoginEntryIdentity identity, std::optional<std::filesystem::path> program = {});

    base::Result<bool> is_enabled() override;
    base::Status enable(const std::vector<std::string>& args) override;
    base::Status disable() override;
    base::Result<std::vector<std::string>> entry_command() override;

    base::Result<std::filesystem::path> entry_path() const;

private:
    // The [Desktop Entry] keys of the file; nothing when there is no file.
    base::Result<std::optional<std::map<std::string, std::string>>> read_entry() const;

    LoginEntryIdentity identity_;
    std::optional<std::filesystem::path> program_;
};

// An entry kept in memory, for tests and the headless driver: failures can be
// injected per operation, and the user's approval can be taken away.
class MemoryLoginEntryStore final : public LoginEntryStore {
public:
    enum class Operation : std::uint8_t { read, enable, disable, inspect };

    struct Entry {
        std::vector<std::string> command;
        // False once the user switched the entry off in the desktop's settings.
        bool approved = true;
    };

    explicit MemoryLoginEntryStore(std::string program = "/usr/bin/pembly-nook");

    base::Result<bool> is_enabled() override;
    base::Status enable(const std::vector<std::string>& args) override;
    base::Status disable() override;
    base::Result<std::vector<std::string>> entry_command() override;

    void set_entry(std::optional<Entry> entry);
    std::optional<Entry> entry() const;
    // Every later call of `operation` fails with `error`, until cleared with nothing.
    void set_failure(Operation operation, std::optional<std::string> error);
    // Enabling writes the entry but leaves it unapproved, like a desktop whose
    // policy keeps the program from starting at login.
    void set_refuse_approval(bool refuse);
    // How often `operation` was called, failed calls included.
    int calls(Operation operation) const;
    // Forgets the entry, the failures and the counts.
    void reset();

    const std::string& program() const { return program_; }

private:
    base::Status count_and_check(Operation operation);

    mutable std::mutex mutex_;
    std::string program_;
    std::optional<Entry> entry_;
    std::map<Operation, std::string> failures_;
    std::map<Operation, int> calls_;
    bool refuse_approval_ = false;
};

}  // namespace platform
