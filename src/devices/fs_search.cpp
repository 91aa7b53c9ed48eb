// Listing, describing and searching: device_fs_list, device_fs_stat,
// device_fs_find and device_fs_grep. The walk, the search of a file's lines and the
// pool that searches a tree's files each have a file of their own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "devices/fs_tools.hpp"
#include "devices/fs_walk.hpp"
#include "devices/line_search.hpp"
#include "devices/search_pool.hpp"
#include "platform/device_files.hpp"
#include "platform/unicode_case.hpp"

namespace devices {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// Find and the grep walk look at no more entries than this.
constexpr std::uint64_t kWalkCap = 200000;
// A tree's files are searched on at most this many threads, fewer on a smaller machine.
constexpr std::size_t kGrepThreads = 4;

// The returned words are part of the tools' JSON answers, so changing one changes what callers
// receive.
std::string entry_type(FileKind kind) {
    switch (kind) {
        case FileKind::directory: return "dir";
        case FileKind::symlink: return "symlink";
        // FIFOs, sockets and devices count as files; no tool ever opens them.
        default: return "file";
    }
}

// Works from information the caller has already fetched and does no lookup itself. The caller
// thereby decides whether links were followed, and one HomeDisplay can serve a whole walk.
FsListEntry make_entry(const fs::path& path, const platform::FileInfo& info, const HomeDisplay& display) {
    FsListEntry entry;
    // Bytes that are not valid UTF-8 are replaced, so the shown name may not be usable to open the
    // file again.
    entry.name = base::utf8_lossy(path.filename().string());
    entry.path = display(path);
    entry.type = entry_type(info.kind);
    // The sizes a file system gives directories and links do not describe file content, so both
    // report 0.
    entry.size = info.kind == FileKind::directory || info.kind == FileKind::symlink ? 0 : info.size;
    entry.modified_date_time = rfc3339_utc(info.modified_seconds, info.modified_nanoseconds);
    return entry;
}

}  // namespace

// The pattern has to cover the whole name: "log" does not match "log.txt", but "log*" does. An
// empty pattern matches just an empty name.
bool glob_match(std::string_view name, std::string_view pattern) {
    // The classic matcher that remembers only the last star: when a later part
    // fails, that star takes one more byte. Same answers as full backtracking.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // A star starts out matching nothing: the pattern moves on while the name stays. Its
            // place in both is remembered for a later retry, and a newer star replaces an older
            // one.
            star = p++;
            star_name = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || base::ascii_lower(pattern[p]) == base::ascii_lower(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // For "aab" against "*ab", the first "a" matches, then "b" meets the second "a" and
            // fails. The star takes one byte, the comparison restarts at name position 1, and "ab"
            // fits. This branch also runs when the pattern is used up with some of the name left.
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is finished here, so whatever remains of the pattern may consist of stars alone.
    return p == pattern.size();
}

std::string rfc3339_utc(std::int64_t seconds, std::int64_t nanoseconds) {
    // Days to a civil date (proleptic Gregorian), after Howard Hinnant's algorithm.
    std::int64_t days = seconds / 86400;
    // Division rounds toward zero, so times before 1970 leave a negative remainder. For -1 second,
    // days is 0 and rest is -1; the correction gives day -1 and 86399 seconds, which is
    // 1969-12-31T23:59:59Z.
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves day zero from 1970-01-01 to 0000-03-01. With years that begin in March the leap day
    // comes last, so it does not disturb the month arithmetic.
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
    // negative values makes the division round down, which keeps `doe` between 0 and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The added and subtracted terms take out leap days before dividing by 365. For 1970-01-01, z
    // is 719468, era 4 and doe 135080, which gives yoe 369 and doy 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March as 0, so January is 10 and February 11. Continuing with doy
    // 306, mp is 10, day is 1 and month is 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the previous March, so one is added: 369
    // + 1600 + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return "1970-01-01T00:00:00Z";
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
    std::string out(text);
    // Nine digits keep the leading zeros: 1000000 nanoseconds become "001000000" and then ".001".
    // A positive value has a nonzero digit, so the trimming stops before the string is empty. Zero
    // adds no fraction at all.
    if (nanoseconds > 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanoseconds));
        std::string digits(fraction);
        while (digits.ends_with('0')) digits.pop_back();
        out += "." + digits;
    }
    return out + "Z";
}

// Fills the result from inside the walk's callback, whose return value steers the walk: next,
// descend or stop.
ToolResult<FsListResult> device_fs_list(const FsListArgs& args, const GrantedRoots& roots) {
    auto start = resolve_directory(args.path, roots);
    if (!start) return std::unexpected(start.error());
    const HomeDisplay display;
    FsListResult result;
    walk(*start, [&](const Folder& folder, const fs::path& dir, const platform::DirectoryEntry& entry) {
        const int dir_fd = folder->fd.get();
        // Returning next for a hidden directory leaves out its contents too, even in a recursive
        // listing.
        if (!args.show_hidden && is_hidden(entry.name)) return Visit::next;
        auto info = platform::stat_at(dir_fd, entry.name, false);
        // An entry that cannot be examined, perhaps because it was just removed, is left out
        // without failing the listing.
        if (!info) return Visit::next;
        // Checked before adding, so `truncated` means that one more entry really existed. With a
        // limit of 3, three entries are complete and a fourth sets the flag.
        if (result.entries.size() >= args.max_entries) {
            result.truncated = true;
            return Visit::stop;
        }
        result.entries.push_back(make_entry(dir / entry.name, *info, display));
        // The look above did not follow links, so a link to a directory is listed but not entered.
        return args.recursive && info->kind == FileKind::directory ? Visit::descend : Visit::next;
    });
    return result;
}

ToolResult<FsStatResult> device_fs_stat(const FsStatArgs& args, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    auto info = platform::stat_path(*resolved, true);
    if (!info) return io_fail(info.error());
    return make_entry(*resolved, *info, HomeDisplay());
}

ToolResult<FsListResult> device_fs_find(const FsFindArgs& args, const GrantedRoots& roots) {
    auto start = resolve_directory(args.path, roots);
    if (!start) return std::unexpected(start.error());
    // 0 is raised to 1 and 9000 lowered to 5000.
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.max_results, 1, 5000);
    const HomeDisplay display;
    FsListResult result;
    std::uint64_t seen = 0;
    walk(*start, [&](const Folder& folder, const fs::path& dir, const platform::DirectoryEntry& entry) {
        const int dir_fd = folder->fd.get();
        // Counts hidden and unreadable entries as well, so the cap bounds the work done and not
        // just the matches. The walk stops at entry 200001.
        if (++seen > kWalkCap) {
            result.truncated = true;
            return Visit::stop;
        }
        if (is_hidden(entry.name)) return Visit::next;
        auto kind = kind_of(dir_fd, entry);
        if (!kind) return Visit::next;
        const bool walkable = *kind == FileKind::directory;
        // The pattern is compared with the entry's own name, not its path. A directory that does
        // not match is still entered by the return below.
        if ((!walkable || args.include_dirs) && glob_match(entry.name, args.pattern)) {
            if (result.entries.size() >= limit) {
                result.truncated = true;
                return Visit::stop;
            }
            // Details are fetched after the name has matched, which spares a lookup for the rest.
            // A match that has vanished by then is dropped.
            if (auto info = platform::stat_at(dir_fd, entry.name, false)) {
                result.entries.push_back(make_entry(dir / entry.name, *info, display));
            }
        }
        return walkable ? Visit::descend : Visit::next;
    });
    return result;
}

ToolResult<FsGrepResult> device_fs_grep(const FsGrepArgs& args, const GrantedRoots& roots) {
    // hardware_concurrency may return 0 when the count is unknown. The minimum is then 0, and the
    // other overload searches on the calling thread.
    return device_fs_grep(args, roots, std::min<std::size_t>(kGrepThreads, std::thread::hardware_concurrency()));
}

ToolResult<FsGrepResult> device_fs_grep(const FsGrepArgs& args, const GrantedRoots& roots, std::size_t threads) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    if (args.pattern.empty()) return tool_fail(code::invalid_args, "pattern is empty");
    // Lowercased once here instead of for each line. A case-sensitive pattern keeps its exact
    // bytes, valid UTF-8 or not.
    const std::string needle = args.ignore_case ? platform::lowercase_utf8(base::utf8_lossy(args.pattern))
                                                : args.pattern;
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.max_matches, 1, 2000);
    const HomeDisplay display;
    FsGrepResult result;

    auto info = platform::stat_path(*resolved, true);
    // From here on, something that cannot be looked at or opened gives an empty result instead of
    // an error.
    if (!info) return result;
    if (info->kind == FileKind::regular) {
        // A file named directly is searched whatever its size, name or glob.
        platform::FileInfo opened;
        if (auto fd = platform::open_regular_for_reading(*resolved, &opened)) {
            LineSearch search(needle, args.ignore_case, limit, result);
            const fs::path dir = resolved->parent_path();
            const std::string name = resolved->filename().string();
            ShownPath path(display, dir, name);
            search.search_file(fd->get(), opened.size, path);
        }
        return result;
    }
    if (info->kind != FileKind::directory) return result;
    // Exactly one of these two is filled, and both report into `result`. They are declared after
    // it so that they are destroyed first.
    std::optional<LineSearch> inline_search;
    std::optional<PoolSearch> pool;
    if (threads > 1) pool.emplace(needle, args.ignore_case, limit, threads, display, result);
    else inline_search.emplace(needle, args.ignore_case, limit, result);
    std::uint64_t seen = 0;
    walk(*resolved, [&](const Folder& folder, const fs::path&, const platform::DirectoryEntry& entry) {
        if (++seen > kWalkCap) {
            result.truncated = true;
            return Visit::stop;
        }
        if (is_hidden(entry.name)) return Visit::next;
        auto kind = kind_of(folder->fd.get(), entry);
        if (!kind || *kind == FileKind::symlink) return Visit::next;
        // Decided before the glob is tried, so a glob such as "*.cpp" filters files without
        // keeping the walk out of folders.
        if (*kind == FileKind::directory) return Visit::descend;
        if (args.glob && !glob_match(entry.name, *args.glob)) return Visit::next;
        // A false answer from either kind of search ends the walk, since going on would find files
        // nobody will search.
        if (pool) return pool->add(folder, entry.name) ? Visit::next : Visit::stop;
        return search_one(*inline_search, {folder, entry.name}, display) ? Visit::next : Visit::stop;
    });
    // The pool must be finished before `result` is returned, because the walk ending does not mean
    // the files handed over have been searched.
    if (pool) pool->finish();
    return result;
}

}  // namespace devices
