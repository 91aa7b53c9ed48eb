// Copying, moving and trashing: device_fs_copy, device_fs_move, device_fs_trash.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "base/text.hpp"
#include "devices/entry_locks.hpp"
#include "devices/fs_tools.hpp"
#include "platform/device_files.hpp"

namespace devices {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// Copies, moves and trashes files by renaming into a destination directory held open as a
// descriptor. Copy and move prepare the destination in two stages: open_destination gives the
// directory and lock key, then look_at_destination runs once the lock is held and records what
// stands there. Copy fills a temporary file and renames it into place; move and trash rename the
// item itself. A rename that refuses to replace settles races for a name, both in the trash and,
// without overwrite, at the destination.
constexpr std::string_view kTrashFolder = ".local/share/Trash/files";

// An unexpected value converts to a ToolResult of any type, so one helper can serve functions with
// different results.
std::unexpected<DeviceToolError> same_file() {
    return tool_fail(code::invalid_args, "source and destination are the same file");
}

// Wraps an errno value so that a refusal decided here takes the same path through io_fail as a
// failed system call.
std::unexpected<DeviceToolError> io_fail_with(int error) {
    return io_fail(std::error_code(error, std::generic_category()));
}

std::unexpected<DeviceToolError> destination_exists(const std::string& display) {
    return tool_fail(code::already_exists, display + " already exists");
}

// The destination's directory and what stands at its name now, if anything.
struct Destination {
    NewPath path;
    platform::UniqueFd dir;
    EntryKey key;
    // Empty until look_at_destination has run, and also empty afterwards if the name is free or is
    // a link that leads nowhere.
    std::optional<platform::FileInfo> existing;  // links followed
    std::string display;
};

// Takes no lock and does not look at the destination: the key returned here is what the caller
// needs in order to lock. Missing parent folders are not asked for, unlike in device_fs_write.
ToolResult<Destination> open_destination(const std::string& dst, const GrantedRoots& roots) {
    auto target = resolve_granted_new_path(dst, roots, false);
    if (!target) return std::unexpected(target.error());
    auto dir = platform::open_directory(target->parent);
    if (!dir) return io_fail(dir.error());
    auto key = entry_key(dir->get(), target->name);
    if (!key) return std::unexpected(key.error());
    // The descriptor is moved into the result, so the directory stays open for as long as the
    // Destination lives.
    return Destination{*target, std::move(*dir), std::move(*key), std::nullopt, display_path(target->full())};
}

// What stands at the destination, looked at once its name is held.
ToolResult<void> look_at_destination(Destination& destination, bool overwrite) {
    // Must be called with the destination's key locked, or the answer may be out of date when the
    // rename happens. `existing` is filled just when overwriting is allowed, since otherwise a
    // taken name has already ended the call.
    if (auto existing = platform::stat_at(destination.dir.get(), destination.path.name, true)) {
        if (!overwrite) return destination_exists(destination.display);
        destination.existing = *existing;
    }
    return {};
}

// A rename that must not replace anything found the name taken after all.
bool lost_to_another(const std::error_code& error, bool overwrite) { return !overwrite && error.value() == EEXIST; }

// Where a trashed item came from, in the desktop's trash format, so the file
// manager can put it back. Best effort: the item is in the trash either way.
void record_trash_origin(const fs::path& info_folder, const std::string& name, const fs::path& origin) {
    // Each failure below returns without a word, because the item has already been moved and
    // reporting an error would suggest otherwise.
    std::error_code made;
    fs::create_directories(info_folder, made);
    if (made) return;
    auto folder = platform::canonical_path(info_folder);
    if (!folder) return;
    auto dir = platform::open_directory(*folder);
    if (!dir) return;
    // Slashes stay as they are and other reserved characters are encoded, so "/home/me/a b.txt" is
    // written as "/home/me/a%20b.txt". A newline in a name thus cannot start a new line in the
    // record.
    const std::string path =
        base::percent_encode(origin.string(), [](char c) { return base::is_uri_unreserved(c) || c == '/'; });
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The trash format expects local time without an offset, so this is not the UTC form used in
    // listings.
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string text = "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n";
    // Named after the item as it is called in the trash, not as it was called before: that shared
    // name is what ties the record to the item.
    auto file = platform::open_new_file(dir->get(), name + ".trashinfo");
    if (file) (void)platform::write_all(file->get(), text);
}

}  // namespace

// Copies one regular file. Just the destination is locked: the source is read through a
// descriptor, so a rename over its name meanwhile does not change what is copied.
ToolResult<FsCopyResult> device_fs_copy(const FsCopyArgs& args, const GrantedRoots& roots) {
    auto source = resolve_granted_path(args.src, roots);
    if (!source) return std::unexpected(source.error());
    auto info = platform::stat_path(*source, true);
    if (!info) return io_fail(info.error());
    if (info->kind != FileKind::regular) return tool_fail(code::not_a_file, args.src + " is not a regular file");
    auto destination = open_destination(args.dst, roots);
    if (!destination) return std::unexpected(destination.error());
    const EntryLock held = lock_entries({destination->key});
    if (auto looked = look_at_destination(*destination, args.overwrite); !looked) {
        return std::unexpected(looked.error());
    }
    // Copying a file onto itself would truncate it before reading it.
    if (destination->existing && destination->existing->same_object(*info)) return same_file();

    platform::FileInfo opened;
    auto from = platform::open_regular_for_reading(*source, &opened);
    if (!from) return io_fail(from.error());
    const int dir = destination->dir.get();
    const std::string& name = destination->path.name;
    // The copy is made under a fresh name and then renamed into place, so a link
    // standing at the destination is replaced, never written through.
    auto temp = platform::create_exclusive(dir, temporary_name_for(name), 0600);
    if (!temp) return io_fail(temp.error());
    // Covers each failure from here to the rename, so no half-made copy is left beside the
    // destination.
    auto discard = [&](const std::error_code& error) {
        (void)platform::unlink_at(dir, temp->name);
        return io_fail(error);
    };
    auto copied = platform::copy_contents(from->get(), temp->fd.get());
    if (!copied) return discard(copied.error());
    if (auto set = platform::set_permissions(temp->fd.get(), opened.permissions); !set) return discard(set.error());
    if (auto synced = platform::sync_file(temp->fd.get()); !synced) return discard(synced.error());
    temp->fd = platform::UniqueFd();
    // `existing` was read through links, so a link to a directory is refused here too, where
    // device_fs_move would replace the link.
    if (destination->existing && destination->existing->kind == FileKind::directory) {
        return discard(std::error_code(EISDIR, std::generic_category()));
    }
    if (auto renamed = platform::rename_at(dir, temp->name, dir, name, !args.overwrite); !renamed) {
        // Also reached by a link that leads nowhere: the look took the name for free, but the link
        // still occupies it, so the rename refuses when overwrite is off.
        if (lost_to_another(renamed.error(), args.overwrite)) {
            (void)platform::unlink_at(dir, temp->name);
            return destination_exists(destination->display);
        }
        return discard(renamed.error());
    }
    return FsCopyResult{display_path(*source), destination->display, *copied};
}

// Moves an item of any kind by a single rename, so its contents are not copied. A rename cannot
// cross file systems; such a move fails with that error and the source stays where it was.
ToolResult<FsCopyResult> device_fs_move(const FsCopyArgs& args, const GrantedRoots& roots) {
    auto source = resolve_granted_path(args.src, roots);
    if (!source) return std::unexpected(source.error());
    const std::string source_name = source->filename().string();
    // The root directory has no last name part, so there would be nothing to rename.
    if (source_name.empty()) return io_fail_with(EBUSY);
    auto source_dir = platform::open_directory(source->parent_path());
    if (!source_dir) return io_fail(source_dir.error());
    auto source_key = entry_key(source_dir->get(), source_name);
    if (!source_key) return std::unexpected(source_key.error());
    auto destination = open_destination(args.dst, roots);
    if (!destination) return std::unexpected(destination.error());
    // Both names at once: a change to the source meanwhile would land beside the moved file.
    const EntryLock held = lock_entries({*source_key, destination->key});
    // Looked at after locking and without following links, so that a link is moved and measured as
    // a link.
    auto info = platform::stat_path(*source, false);
    if (!info) return io_fail(info.error());
    if (auto looked = look_at_destination(*destination, args.overwrite); !looked) {
        return std::unexpected(looked.error());
    }
    if (destination->existing && destination->existing->same_object(*info)) return same_file();
    const int dir = destination->dir.get();
    const std::string& name = destination->path.name;
    // A directory at the destination is never replaced (rename would replace an empty one).
    if (auto own = platform::stat_at(dir, name, false); own && own->kind == FileKind::directory) {
        return io_fail_with(EISDIR);
    }
    if (auto renamed = platform::rename_at(source_dir->get(), source_name, dir, name, !args.overwrite); !renamed) {
        if (lost_to_another(renamed.error(), args.overwrite)) return destination_exists(destination->display);
        return io_fail(renamed.error());
    }
    // `info` dates from before the rename, as the old path no longer leads anywhere. Directories
    // and links report 0 bytes, as they do in listings.
    const bool sized = info->kind != FileKind::directory && info->kind != FileKind::symlink;
    return FsCopyResult{display_path(*source), destination->display, sized ? info->size : 0};
}

// Renames the item into the trash folder under the home directory, creating that folder if needed.
// The source's name is locked, but names in the trash are not: their uniqueness rests on the
// rename that refuses to replace.
ToolResult<FsTrashResult> device_fs_trash(const FsTrashArgs& args, const GrantedRoots& roots) {
    auto source = resolve_granted_path(args.path, roots);
    if (!source) return std::unexpected(source.error());
    auto home = require_home_directory();
    if (!home) return std::unexpected(home.error());
    const fs::path trash = fs::path(*home) / std::string(kTrashFolder);
    std::error_code made;
    // Creating a folder that already exists is not an error here, so this works on the first and
    // on later calls.
    fs::create_directories(trash, made);
    if (made) return io_fail(made);
    const std::string name = source->filename().string();
    if (name.empty()) return tool_fail(code::invalid_args, "cannot trash root");
    auto trash_canonical = platform::canonical_path(trash);
    if (!trash_canonical) return io_fail(trash_canonical.error());
    auto trash_dir = platform::open_directory(*trash_canonical);
    if (!trash_dir) return io_fail(trash_dir.error());
    auto source_dir = platform::open_directory(source->parent_path());
    if (!source_dir) return io_fail(source_dir.error());
    auto source_key = entry_key(source_dir->get(), name);
    if (!source_key) return std::unexpected(source_key.error());
    const EntryLock held = lock_entries({*source_key});

    // An item already in the trash is never replaced: the name gets the time in
    // seconds, then a counter, until one is free.
    const NameParts parts = split_name(name);
    // Taken once, so that all attempts share the same time and differ in the counter. A clock set
    // before 1970 counts as 0, which keeps a minus sign out of the name.
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::string chosen = name;
    // For "report.txt" at second 1700000000 the names tried are "report.txt", "report
    // 1700000000.txt", "report 1700000000 2.txt" and so on. The extension stays last so that the
    // file's type is still recognised.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            chosen = parts.stem + " " + std::to_string(seconds);
            if (attempt > 1) chosen += " " + std::to_string(attempt);
            if (parts.has_extension) chosen += "." + parts.extension;
        }
        // Testing the name and taking it are one step. A separate look beforehand would leave a
        // gap in which another program could use the name.
        auto renamed = platform::rename_at(source_dir->get(), name, trash_dir->get(), chosen, true);
        if (renamed) break;
        // A taken name alone leads to another attempt; other errors end the loop at once. Attempt
        // 1000 is the last, so the loop cannot run forever.
        if (renamed.error().value() != EEXIST || attempt >= 1000) return io_fail(renamed.error());
    }
    // Written after the rename, because the name in the trash is settled only then, and so that a
    // failed move leaves no record behind.
    record_trash_origin(fs::path(*home) / ".local/share/Trash/info", chosen, *source);
    return FsTrashResult{display_path(*source), "~/" + std::string(kTrashFolder) + "/" + chosen};
}

}  // namespace devices
