#pragma once
// The assistant's file tools. Each takes its argument record and the folders the
// user granted, checks every path with the path policy first, and answers its
// result record or a DeviceToolError. Objects are opened through descriptors of
// canonical directories with the final name never followed, so a link planted or
// swapped in after the check cannot lead a tool outside the granted folders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "devices/path_policy.hpp"
#include "devices/tool_error.hpp"

namespace devices {

// ---- Arguments ---------------------------------------------------------------------

struct FsListArgs {
    std::string path;
    bool recursive = false;
    bool show_hidden = false;
    std::uint64_t max_entries = 2000;
};

struct FsStatArgs {
    std::string path;
};

struct FsFindArgs {
    std::string path;
    std::string pattern;
    std::uint64_t max_results = 200;
    bool include_dirs = false;
};

struct FsGrepArgs {
    std::string path;
    std::string pattern;
    std::optional<std::string> glob;
    bool ignore_case = false;
    std::uint64_t max_matches = 200;
};

struct FsReadArgs {
    std::string path;
    std::uint64_t max_bytes = 1048576;
};

struct FsWriteArgs {
    std::string path;
    std::optional<std::string> content;
    std::optional<std::string> base64;
    bool overwrite = false;
    bool create_parents = false;
};

struct FsPatchArgs {
    std::string path;
    std::string old_string;
    std::string new_string;
    bool replace_all = false;
};

struct FsMkdirArgs {
    std::string path;
};

struct FsTagsArgs {
    std::string path;
    std::optional<std::vector<std::string>> set;
};

struct FsXattrArgs {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> value;
    bool remove = false;
};

struct FsCopyArgs {
    std::string src;
    std::string dst;
    bool overwrite = false;
};

struct FsTrashArgs {
    std::string path;
};

// ---- Results ------------------------------------------------------------------------

struct FsListEntry {
    std::string name;
    std::string path;  // display form
    std::string type;  // "dir", "file" or "symlink"
    std::uint64_t size = 0;
    std::string modified_date_time;
};

struct FsListResult {
    std::vector<FsListEntry> entries;
    bool truncated = false;
};

using FsStatResult = FsListEntry;

struct FsGrepMatch {
    std::string path;
    std::uint64_t line = 0;
    std::string text;
};

struct FsGrepResult {
    std::vector<FsGrepMatch> matches;
    bool truncated = false;
};

struct FsReadResult {
    std::string content;
    std::uint64_t size = 0;
    bool truncated = false;
    std::uint64_t lines = 0;
};

struct FsWriteResult {
    std::string path;
    std::uint64_t bytes_written = 0;
};

struct FsPatchResult {
    std::string path;
    std::uint64_t replacements = 0;
};

struct FsMkdirResult {
    std::string path;
};

struct FsCopyResult {
    std::string src;
    std::string dst;
    std::uint64_t bytes = 0;
};

struct FsTrashResult {
    std::string path;
    std::string trashed_to;
};

base::Json to_json(const FsListEntry& entry);
base::Json to_json(const FsListResult& result);
base::Json to_json(const FsGrepResult& result);
base::Json to_json(const FsReadResult& result);
base::Json to_json(const FsWriteResult& result);
base::Json to_json(const FsPatchResult& result);
base::Json to_json(const FsMkdirResult& result);
base::Json to_json(const FsCopyResult& result);
base::Json to_json(const FsTrashResult& result);

// ---- Tools --------------------------------------------------------------------------

ToolResult<FsListResult> device_fs_list(const FsListArgs& args, const GrantedRoots& roots);
ToolResult<FsStatResult> device_fs_stat(const FsStatArgs& args, const GrantedRoots& roots);
ToolResult<FsListResult> device_fs_find(const FsFindArgs& args, const GrantedRoots& roots);
ToolResult<FsGrepResult> device_fs_grep(const FsGrepArgs& args, const GrantedRoots& roots);
// The same on `threads` threads for a tree (1: on the caller's alone); the answer is the same.
ToolResult<FsGrepResult> device_fs_grep(const FsGrepArgs& args, const GrantedRoots& roots, std::size_t threads);
ToolResult<FsReadResult> device_fs_read(const FsReadArgs& args, const GrantedRoots& roots);
ToolResult<FsWriteResult> device_fs_write(const FsWriteArgs& args, const GrantedRoots& roots);
ToolResult<FsPatchResult> device_fs_patch(const FsPatchArgs& args, const GrantedRoots& roots);
ToolResult<FsMkdirResult> device_fs_mkdir(const FsMkdirArgs& args, const GrantedRoots& roots);
// Both answer "unsupported" once the path has passed the policy.
ToolResult<base::Json> device_fs_tags(const FsTagsArgs& args, const GrantedRoots& roots);
ToolResult<base::Json> device_fs_xattr(const FsXattrArgs& args, const GrantedRoots& roots);
ToolResult<FsCopyResult> device_fs_copy(const FsCopyArgs& args, const GrantedRoots& roots);
ToolResult<FsCopyResult> device_fs_move(const FsCopyArgs& args, const GrantedRoots& roots);
ToolResult<FsTrashResult> device_fs_trash(const FsTrashArgs& args, const GrantedRoots& roots);

// ---- Pieces other tools share ---------------------------------------------------------

// Wildcards on bytes: "*" any run, "?" one byte, ASCII letters without regard to
// case. Linear in the name's length times the pattern's, never exponential.
bool glob_match(std::string_view name, std::string_view pattern);

// RFC 3339 in UTC with "Z" and the fraction's trailing zeros removed; years
// outside 0 to 9999 read "1970-01-01T00:00:00Z".
std::string rfc3339_utc(std::int64_t seconds, std::int64_t nanoseconds);

// "<stem>.<extension>.tmp-<process id>": the temporary file beside a target.
std::string temporary_name_for(std::string_view target_name);

// Replaces `name` under the directory as a whole: the bytes go to a new
// temporary file beside it (created exclusively, never through a link), are
// flushed, and the file is renamed over the target. The target keeps its old
// content on any failure and the temporary file is removed. With
// `Existing::keep` the rename never replaces anything: a name taken by then
// answers "already_exists".
enum class Existing { replace, keep };
ToolResult<void> write_file_atomically(int dir_fd, const std::string& name, std::string_view bytes,
                                       std::optional<std::uint32_t> permissions, Existing existing);

// Standard and URL-safe alphabets at once; line breaks and "=" are skipped.
std::optional<std::string> decode_lenient_base64(std::string_view text);

}  // namespace devices
