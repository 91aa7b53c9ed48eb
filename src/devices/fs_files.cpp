// Reading and changing files: device_fs_read, device_fs_write, device_fs_patch,
// device_fs_mkdir, device_fs_tags and device_fs_xattr, and the records' JSON.
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/utf8.hpp"
#include "devices/entry_locks.hpp"
#include "devices/fs_tools.hpp"
#include "platform/device_files.hpp"

namespace devices {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// Reads and changes files for callers that supply a path and a set of granted roots. Each tool
// resolves its path against those roots first and carries failures back as a ToolResult error.
// Write and patch then share one route: open the parent directory, lock the entry's key, look at
// what stands there, and hand the complete new bytes to write_file_atomically, which swaps them in
// with a rename. The lock has to be taken before the look, or the decision could rest on a state
// that another call has since changed. The to_json overloads at the end turn result records into
// the JSON answers.
constexpr std::uint64_t kReadCap = 8388608;
// A file above this size is refused by patch, not cut as in a read: patch writes the whole text
// back, so a partial read would lose the tail.
constexpr std::uint64_t kPatchCap = 8388608;

}  // namespace

// The process id keeps two processes apart, but two calls in one process for the same target get
// the same name. Callers therefore pass the result to create_exclusive and use the name that comes
// back from it. For a stem "notes", extension "txt" and process 412 the result is
// "notes.txt.tmp-412".
std::string temporary_name_for(std::string_view target_name) {
    const NameParts parts = split_name(target_name);
    return parts.stem + "." + parts.extension + ".tmp-" + std::to_string(platform::current_process_id());
}

// The steps run in a fixed order: create, write, set permissions, flush, close, rename. Until the
// rename the target is untouched, so each earlier failure only has to remove the temporary file.
// Without `permissions` the new file keeps the mode it was created with. Both callers in this file
// hold the entry's lock across the call.
ToolResult<void> write_file_atomically(int dir_fd, const std::string& name, std::string_view bytes,
                                       std::optional<std::uint32_t> permissions, Existing existing) {
    // The temporary name is predictable, so it is created exclusively and never
    // through a link; a name already taken gets a suffix instead of being reused.
    auto temp = platform::create_exclusive(dir_fd, temporary_name_for(name), 0666);
    if (!temp) return io_fail(temp.error());
    // Removes the temporary file by temp->name, which may carry a suffix and so differ from
    // temporary_name_for(name). The result of the unlink is dropped so that the caller learns the
    // first error, not a later one from the cleanup.
    auto discard = [&](const std::error_code& error) {
        (void)platform::unlink_at(dir_fd, temp->name);
        return io_fail(error);
    };
    if (auto wrote = platform::write_all(temp->fd.get(), bytes); !wrote) return discard(wrote.error());
    // Set through the descriptor after creation, so the process's umask does not trim the bits
    // being kept.
    if (permissions) {
        if (auto set = platform::set_permissions(temp->fd.get(), *permissions); !set) return discard(set.error());
    }
    // Flushed before the rename, so a crash never leaves an empty file in the target's place.
    if (auto synced = platform::sync_file(temp->fd.get()); !synced) return discard(synced.error());
    // Assigning an empty UniqueFd closes the file before it is renamed. discard still works after
    // this, as it needs just the name.
    temp->fd = platform::UniqueFd();
    const bool keep_existing = existing == Existing::keep;
    if (auto renamed = platform::rename_at(dir_fd, temp->name, dir_fd, name, keep_existing); !renamed) {
        // EEXIST means a taken name only when the rename was told to keep what is there; with
        // Existing::replace the same code is passed on as an ordinary I/O error.
        if (keep_existing && renamed.error().value() == EEXIST) {
            (void)platform::unlink_at(dir_fd, temp->name);
            return tool_fail(code::already_exists, name + " already exists");
        }
        return discard(renamed.error());
    }
    return {};
}

// Each character adds six bits to an accumulator, and a byte is taken from it whenever eight or
// more are waiting. "TWFu" gives the values 19, 22, 5 and 46, which come out as "Man". The first
// character outside the accepted set makes the whole result nullopt, spaces and tabs included.
// Empty input gives an empty string, which is a success.
std::optional<std::string> decode_lenient_base64(std::string_view text) {
    std::string bytes;
    // Four characters carry three bytes, so 8 characters reserve 6 bytes. Skipped characters just
    // make this a little too large.
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = -1;
        if (c == '\n' || c == '\r' || c == '=') continue;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+' || c == '-') value = 62;
        else if (c == '/' || c == '_') value = 63;
        if (value < 0) return std::nullopt;
        // Bits already handed out are left in place and drift off the top of the unsigned value.
        // At most 12 bits are waiting at once, so 32 are ample.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // The oldest waiting bits are the highest, hence the shift by what remains. For "TQ"
            // the accumulator is 19 * 64 + 16 = 1232, and 1232 >> 4 = 77, the letter "M".
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // Fewer than eight leftover bits are dropped, which is why text without its "=" padding
    // decodes the same.
    return bytes;
}

// Returns the beginning of a text file, up to a byte limit. The checks run from specific to
// general, PDF, then NUL bytes, then UTF-8, so that the caller gets the most helpful message that
// applies.
ToolResult<FsReadResult> device_fs_read(const FsReadArgs& args, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    auto info = platform::stat_path(*resolved, true);
    if (!info) return io_fail(info.error());
    if (info->kind != FileKind::regular) return tool_fail(code::not_a_file, args.path + " is not a regular file");
    // A request for 0 bytes becomes 1, and one above 8388608 is lowered to it without an error;
    // the caller sees the effect in `truncated`.
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.max_bytes, 1, kReadCap);
    auto fd = platform::open_regular_for_reading(*resolved, nullptr);
    if (!fd) return io_fail(fd.error());
    auto bytes = platform::read_up_to(fd->get(), limit);
    if (!bytes) return io_fail(bytes.error());
    const std::uint64_t size = info->size;
    if (bytes->size() >= 4 && bytes->starts_with("%PDF")) {
        return tool_fail(code::unsupported, args.path + " is a PDF \u2014 use fs.ocr");
    }
    // The NUL test looks at the first 8192 bytes at most, so the cost stays small for a large
    // read.
    if (std::string_view(*bytes).substr(0, 8192).find('\0') != std::string_view::npos) {
        return tool_fail(code::unsupported, args.path + " looks binary \u2014 use fs.ocr for images/PDF or fs.upload");
    }
    bool incomplete = false;
    // `bad` is the offset of the first byte that does not belong to valid UTF-8, or npos.
    // `incomplete` separates a character that is merely unfinished from one that is wrong.
    const std::size_t bad = base::first_invalid_utf8(*bytes, &incomplete);
    if (bad != std::string_view::npos) {
        // The byte limit can fall inside a character. With a limit of 10, nine ASCII letters and
        // then a three-byte character, size is 12, one byte of the character is read, and `bad` is
        // 9; the text is cut to 9 bytes instead of being refused. The same unfinished character at
        // the real end of the file is an error.
        const bool cut_here = size > bytes->size() && incomplete;
        if (!cut_here) return tool_fail(code::unsupported, args.path + " is not UTF-8 text");
    }
    FsReadResult result;
    result.truncated = size > bytes->size();
    if (bad != std::string_view::npos) bytes->resize(bad);
    std::string_view content(*bytes);
    // The byte order mark is left out of the content, but `size` still counts its three bytes, so
    // the two can differ without truncation.
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    result.content = std::string(content);
    result.size = size;
    // Counts newlines plus one in the returned content, not in the whole file: "a" gives 1,
    // "a\nb\n" gives 3, and empty content gives 0.
    result.lines = content.empty() ? 0 : static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    return result;
}

// Creates or replaces a file from exactly one of `content` and `base64`. An empty `content` that
// is present is a valid request for an empty file, since the tests ask whether the optional is
// set.
ToolResult<FsWriteResult> device_fs_write(const FsWriteArgs& args, const GrantedRoots& roots) {
    std::string bytes;
    if (!args.content && !args.base64) return tool_fail(code::invalid_args, "content or base64 is required");
    if (args.content && args.base64) return tool_fail(code::invalid_args, "content and base64 are mutually exclusive");
    if (args.content) {
        bytes = *args.content;
    } else {
        // Decoded before the path is resolved, so that bad input fails before any missing parent
        // folders are asked for.
        auto decoded = decode_lenient_base64(*args.base64);
        if (!decoded) return tool_fail(code::invalid_args, "invalid base64");
        bytes = std::move(*decoded);
    }
    auto target = resolve_granted_new_path(args.path, roots, args.create_parents);
    if (!target) return std::unexpected(target.error());
    auto dir = platform::open_directory(target->parent);
    if (!dir) return io_fail(dir.error());
    auto key = entry_key(dir->get(), target->name);
    if (!key) return std::unexpected(key.error());
    // Held until the function returns, which covers the looks below as well as the rename.
    const EntryLock held = lock_entries({*key});
    const std::string display = display_path(target->full());
    const auto exists = [&] { return tool_fail(code::already_exists, display + " already exists (set overwrite)"); };
    std::optional<std::uint32_t> keep_permissions;
    // This look follows links, so a link to an existing target counts as taken, while one that
    // leads nowhere does not.
    if (platform::stat_at(dir->get(), target->name, true)) {
        if (!args.overwrite) return exists();
        // The second look does not follow links, because the rename replaces the name itself. A
        // link here is neither a directory nor a regular file: it is replaced and its target's
        // permissions are not carried over.
        auto own = platform::stat_at(dir->get(), target->name, false);
        if (!own) return io_fail(own.error());
        if (own->kind == FileKind::directory) return tool_fail(code::not_a_file, display + " is a directory");
        // An overwritten file keeps its permissions (an executable script stays executable).
        if (own->kind == FileKind::regular) keep_permissions = own->permissions;
    }
    // Without overwrite the name is taken only if still free when the file goes in:
    // another program may have made it since the look above. A link that leads nowhere
    // counts as free, as the look saw it, and is replaced.
    const bool nothing_there = !platform::stat_at(dir->get(), target->name, false);
    const Existing existing = !args.overwrite && nothing_there ? Existing::keep : Existing::replace;
    if (auto written = write_file_atomically(dir->get(), target->name, bytes, keep_permissions, existing); !written) {
        // The inner error names just the bare file name; this swaps in the message with the full
        // display path, the same one the early check gives.
        if (written.error().code == code::already_exists) return exists();
        return std::unexpected(written.error());
    }
    // The count is of bytes stored, so the base64 text "TWFu" reports 3.
    return FsWriteResult{display, bytes.size()};
}

// Replaces exact byte matches of old_string. All matches are found before anything is built, so
// that a missing or ambiguous string is refused with the file unchanged.
ToolResult<FsPatchResult> device_fs_patch(const FsPatchArgs& args, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    // An empty string matches everywhere and would not move the search loop below forward.
    if (args.old_string.empty()) return tool_fail(code::invalid_args, "oldString must not be empty");
    auto dir = platform::open_directory(resolved->parent_path());
    if (!dir) return io_fail(dir.error());
    const std::string name = resolved->filename().string();
    auto key = entry_key(dir->get(), name);
    if (!key) return std::unexpected(key.error());
    // Held from the read to the rename, so a change made meanwhile is read, not overwritten.
    const EntryLock held = lock_entries({*key});
    auto info = platform::stat_path(*resolved, true);
    if (!info) return io_fail(info.error());
    const auto too_big = [] { return tool_fail(code::unsupported, "patch only works on text files up to 8 MiB"); };
    if (info->kind != FileKind::regular || info->size > kPatchCap) return too_big();
    // Filled from the file that was actually opened, so the permissions given to the new file
    // belong to the text that was read.
    platform::FileInfo opened;
    auto fd = platform::open_regular_for_reading(*resolved, &opened);
    if (!fd) return io_fail(fd.error());
    // Asks for one byte more than the cap: a result of 8388609 bytes shows the file is too large,
    // while one of exactly 8388608 is accepted. The bytes are kept as read, so a byte order mark
    // hidden by device_fs_read survives a patch.
    auto text = platform::read_up_to(fd->get(), kPatchCap + 1);
    if (!text) return io_fail(text.error());
    if (text->size() > kPatchCap) return too_big();  // it grew since
    if (!base::is_valid_utf8(*text)) return tool_fail(code::unsupported, "file is not UTF-8 text");

    std::vector<std::size_t> hits;
    // The search resumes after the whole match, so matches do not overlap: "aa" in "aaaa" is found
    // at 0 and 2, and in "aaa" at 0 alone.
    for (std::size_t at = text->find(args.old_string); at != std::string::npos;
         at = text->find(args.old_string, at + args.old_string.size())) {
        hits.push_back(at);
    }
    if (hits.empty()) return tool_fail(code::not_found, "oldString not found in file");
    if (hits.size() > 1 && !args.replace_all) {
        return tool_fail(code::invalid_args, "oldString occurs " + std::to_string(hits.size()) +
                                                 " times; add context or set replaceAll");
    }
    std::string patched;
    patched.reserve(text->size());
    std::size_t from = 0;
    // Copies the text between matches and puts new_string in place of each one. With "a-b-c", "-"
    // and "+", the hits are 1 and 3: "a" and "+", then "b" and "+", and the tail from 4 adds "c".
    // Offsets refer to the old text, so a longer or shorter replacement does not shift them.
    for (std::size_t at : hits) {
        patched.append(*text, from, at - from);
        patched += args.new_string;
        from = at + args.old_string.size();
    }
    // `from` may equal the text's length when the last match ends the file; append then adds
    // nothing.
    patched.append(*text, from, std::string::npos);

    if (auto written = write_file_atomically(dir->get(), name, patched, opened.permissions, Existing::replace);
        !written) {
        return std::unexpected(written.error());
    }
    return FsPatchResult{display_path(*resolved), hits.size()};
}

// Asking for a directory that is already there succeeds, so a repeated call gives the same answer.
// Missing parents are requested too, by the `true` passed to the resolver.
ToolResult<FsMkdirResult> device_fs_mkdir(const FsMkdirArgs& args, const GrantedRoots& roots) {
    auto target = resolve_granted_new_path(args.path, roots, true);
    if (!target) return std::unexpected(target.error());
    auto dir = platform::open_directory(target->parent);
    if (!dir) return io_fail(dir.error());
    const std::string display = display_path(target->full());
    // Links are followed, so a link to a directory counts as the directory.
    auto existing = platform::stat_at(dir->get(), target->name, true);
    if (existing) {
        if (existing->kind == FileKind::directory) return FsMkdirResult{display};
        return tool_fail(code::already_exists, display + " exists and is a file");
    }
    // A directory another call made since the look above is as good as one made here.
    if (auto made = platform::make_directory_at(dir->get(), target->name, true); !made) {
        if (made.error().value() == EEXIST) return tool_fail(code::already_exists, display + " exists and is a file");
        return io_fail(made.error());
    }
    return FsMkdirResult{display};
}

// The path is resolved first, so a path outside the granted folders gets the policy's error and
// not the platform's.
ToolResult<base::Json> device_fs_tags(const FsTagsArgs& args, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    return tool_fail(code::unsupported, "Finder tags are macOS only");
}

ToolResult<base::Json> device_fs_xattr(const FsXattrArgs& args, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    return tool_fail(code::unsupported, "xattr is macOS only");
}

// ---- JSON forms -------------------------------------------------------------------------

base::Json to_json(const FsListEntry& entry) {
    // FsStatResult is an alias of FsListEntry, so a change to these keys alters the answer for a
    // single file as well as each listed entry.
    base::Json json = base::Json::object();
    json["name"] = entry.name;
    json["path"] = entry.path;
    json["type"] = entry.type;
    json["size"] = entry.size;
    json["modifiedDateTime"] = entry.modified_date_time;
    return json;
}

base::Json to_json(const FsListResult& result) {
    base::Json entries = base::Json::array();
    for (const auto& entry : result.entries) entries.push_back(to_json(entry));
    base::Json json = base::Json::object();
    json["entries"] = std::move(entries);
    json["truncated"] = result.truncated;
    return json;
}

base::Json to_json(const FsGrepResult& result) {
    base::Json matches = base::Json::array();
    for (const auto& match : result.matches) {
        base::Json item = base::Json::object();
        item["path"] = match.path;
        item["line"] = match.line;
        item["text"] = match.text;
        matches.push_back(std::move(item));
    }
    base::Json json = base::Json::object();
    json["matches"] = std::move(matches);
    json["truncated"] = result.truncated;
    return json;
}

base::Json to_json(const FsReadResult& result) {
    base::Json json = base::Json::object();
    // `content` may be shorter than `size` says; `truncated` tells whether the byte limit was the
    // reason.
    json["content"] = result.content;
    json["size"] = result.size;
    json["truncated"] = result.truncated;
    json["lines"] = result.lines;
    return json;
}

base::Json to_json(const FsWriteResult& result) {
    base::Json json = base::Json::object();
    json["path"] = result.path;
    json["bytesWritten"] = result.bytes_written;
    return json;
}

base::Json to_json(const FsPatchResult& result) {
    base::Json json = base::Json::object();
    json["path"] = result.path;
    json["replacements"] = result.replacements;
    return json;
}

base::Json to_json(const FsMkdirResult& result) {
    base::Json json = base::Json::object();
    json["path"] = result.path;
    return json;
}

base::Json to_json(const FsCopyResult& result) {
    // Copy and move share this form. For a moved directory or link `bytes` is 0.
    base::Json json = base::Json::object();
    json["src"] = result.src;
    json["dst"] = result.dst;
    json["bytes"] = result.bytes;
    return json;
}

base::Json to_json(const FsTrashResult& result) {
    base::Json json = base::Json::object();
    json["path"] = result.path;
    json["trashedTo"] = result.trashed_to;
    return json;
}

}  // namespace devices
