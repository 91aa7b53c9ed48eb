// Listing, describing and searching: device_fs_list, device_fs_stat,
// device_fs_find and device_fs_grep.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "devices/fs_tools.hpp"
#include "platform/device_files.hpp"
#include "platform/unicode_case.hpp"

namespace devices {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// Find and the grep walk look at no more entries than this.
constexpr std::uint64_t kWalkCap = 200000;
constexpr std::uint64_t kGrepFileCap = 4194304;
constexpr std::size_t kBinaryProbe = 8192;
constexpr std::size_t kMatchTextChars = 400;
// A tree's files are searched on at most this many threads, fewer on a smaller machine.
constexpr std::size_t kGrepThreads = 4;

std::string entry_type(FileKind kind) {
    switch (kind) {
        case FileKind::directory: return "dir";
        case FileKind::symlink: return "symlink";
        // FIFOs, sockets and devices count as files; no tool ever opens them.
        default: return "file";
    }
}

FsListEntry make_entry(const fs::path& path, const platform::FileInfo& info, const HomeDisplay& display) {
    FsListEntry entry;
    entry.name = base::utf8_lossy(path.filename().string());
    entry.path = display(path);
    entry.type = entry_type(info.kind);
    entry.size = info.kind == FileKind::directory || info.kind == FileKind::symlink ? 0 : info.size;
    entry.modified_date_time = rfc3339_utc(info.modified_seconds, info.modified_nanoseconds);
    return entry;
}

// The directory walk shared by list, find and grep: depth first, each
// directory's entries in byte order of their names, links never followed.
// The visitor may keep the folder open past its visit (a search pool reads its files later).
enum class Visit { next, descend, stop };
struct OpenFolder {
    platform::UniqueFd fd;
    fs::path path;
};
using Folder = std::shared_ptr<const OpenFolder>;
using Visitor = std::function<Visit(const Folder& folder, const fs::path& dir, const platform::DirectoryEntry& entry)>;

void walk(const fs::path& start, const Visitor& visit) {
    // A folder below the start is opened from its parent, which stays open while any of
    // its sub-folders wait: no path is looked up again, and a link swapped in since the
    // parent was read is refused.
    struct Waiting {
        Folder parent;
        std::string name;
    };
    std::vector<Waiting> stack{{nullptr, {}}};
    while (!stack.empty()) {
        const Waiting next = std::move(stack.back());
        stack.pop_back();
        auto opened = next.parent ? platform::open_directory_at(next.parent->fd.get(), next.name)
                                  : platform::open_directory(start);
        if (!opened) continue;
        const Folder folder = std::make_shared<const OpenFolder>(
            OpenFolder{std::move(*opened), next.parent ? next.parent->path / next.name : start});
        auto entries = platform::directory_entries_once(folder->fd.get());
        if (!entries) continue;
        std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& entry : *entries) {
            const Visit action = visit(folder, folder->path, entry);
            if (action == Visit::stop) return;
            if (action == Visit::descend) stack.push_back({folder, entry.name});
        }
    }
}

// The entry's kind without following a link: from the directory when it says,
// else from its metadata. Nothing when that cannot be read.
std::optional<FileKind> kind_of(int dir_fd, const platform::DirectoryEntry& entry) {
    if (entry.kind_known) return entry.kind;
    auto info = platform::stat_at(dir_fd, entry.name, false);
    if (!info) return std::nullopt;
    return info->kind;
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

ToolResult<fs::path> resolve_directory(std::string_view path, const GrantedRoots& roots) {
    auto resolved = resolve_granted_path(path, roots);
    if (!resolved) return resolved;
    auto info = platform::stat_path(*resolved, true);
    if (!info || info->kind != FileKind::directory) {
        return tool_fail(code::not_a_dir, std::string(path) + " is not a directory");
    }
    return resolved;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Where a piece of a line may end: before an unfinished UTF-8 character and
// before a carriage return, so both reach the next piece whole. A capital sigma
// lowers by the letter after it, so a run of them at the end goes to the next
// piece too, unless the run fills half the piece.
std::size_t piece_end(std::string_view bytes) {
    std::size_t end = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) end = bytes.size() - back;
        break;
    }
    if (end > 0 && bytes[end - 1] == '\r') --end;
    std::size_t sigmas = end;
    while (sigmas >= 2 && bytes.substr(sigmas - 2, 2) == "\xCE\xA3") sigmas -= 2;
    return sigmas >= bytes.size() / 2 ? sigmas : end;
}

// How often a byte turns up in text, roughly: the lower, the rarer. The probe
// tests its two rarest bytes first.
int commonness(unsigned char c) {
    static constexpr std::string_view kByFrequency = " etaoinsrhldcumfpgwybvkxjqz";
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    const std::size_t at = kByFrequency.find(static_cast<char>(c));
    if (at != std::string_view::npos) return 100 - static_cast<int>(at);
    if (c >= '0' && c <= '9') return 60;
    if (c >= 0x80) return 50;
    return 40;
}

// One run of bytes a line must hold for the needle to be in it, compared byte
// by byte; a fold of 0x20 lets an ASCII letter match in either case.
struct ProbeForm {
    std::string bytes;
    std::string folds;
    std::size_t first = 0;  // the two bytes tested before the others
    std::size_t last = 0;

    ProbeForm(std::string form, bool fold_letters) : bytes(std::move(form)), folds(bytes.size(), '\0') {
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (fold_letters && bytes[k] >= 'a' && bytes[k] <= 'z') folds[k] = 0x20;
        }
        // The two rarest bytes, in order.
        std::vector<std::size_t> order(bytes.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return commonness(static_cast<unsigned char>(bytes[a])) < commonness(static_cast<unsigned char>(bytes[b]));
        });
        first = std::min(order[0], order[order.size() > 1 ? 1 : 0]);
        last = std::max(order[0], order[order.size() > 1 ? 1 : 0]);
    }

    // A character's bytes, its last two tested first: the end of a character tells
    // it apart better than its lead byte.
    static ProbeForm character(std::string bytes) {
        ProbeForm form(std::move(bytes), false);
        form.last = form.bytes.size() - 1;
        form.first = form.last > 0 ? form.last - 1 : 0;
        return form;
    }

    bool byte_matches(std::size_t k, char c) const { return static_cast<char>(c | folds[k]) == bytes[k]; }

    // Whether the form lies in `text` with its `last` byte at `at`, wholly after `from`.
    bool lies_at(std::string_view text, std::size_t from, std::size_t at) const {
        if (at < last || at - last < from || at - last + bytes.size() > text.size()) return false;
        const std::size_t start = at - last;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (!byte_matches(k, text[start + k])) return false;
        }
        return true;
    }
};

#if defined(__SSE2__)
using Bytes16 = char __attribute__((vector_size(16)));
// Sixteen byte-wide counters: unsigned, as a count may pass 127 and wraps only by design.
using Counts16 = unsigned char __attribute__((vector_size(16)));
Bytes16 load16(const char* at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
Bytes16 splat16(char c) { return Bytes16{} + c; }
unsigned mask16(Bytes16 v) { return static_cast<unsigned>(__builtin_ia32_pmovmskb128(v)); }
#endif

// The line feeds in `text`. Numbering lines means counting every one of them, so
// this runs over most of what is searched and must keep up with the probe.
std::uint64_t count_line_feeds(std::string_view text) {
    std::uint64_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const Bytes16 feed = splat16('\n');
    while (at + 16 <= text.size()) {
        // Each lane counts up to 255 of its places before the lanes are summed.
        const std::size_t rounds = std::min<std::size_t>((text.size() - at) / 16, 255);
        Counts16 lanes{};
        for (std::size_t r = 0; r < rounds; ++r, at += 16) {
            // A hit compares as all ones, 255 unsigned: taking it away adds one.
            lanes -= static_cast<Counts16>(load16(text.data() + at) == feed);
        }
        unsigned char sums[16];
        std::memcpy(sums, &lanes, sizeof sums);
        for (unsigned char lane : sums) count += lane;
    }
#endif
    for (; at < text.size(); ++at) count += text[at] == '\n' ? 1 : 0;
    return count;
}

// Finds the places in raw text where a line may hold the needle, without decoding
// or lowering the text: a line whose well-formed, lowered text holds the needle
// holds one of the probe's forms in its bytes. Lines found are then checked whole,
// unless the forms are the needle itself.
class Probe {
public:
    // Nothing when the needle's lines are only found by lowering the text.
    static std::optional<Probe> for_needle(std::string_view needle, bool ignore_case) {
        if (needle.empty() || !base::is_valid_utf8(needle)) return std::nullopt;
        // A replacement character also stands for bytes that are not UTF-8.
        if (needle.find("\xEF\xBF\xBD") != std::string_view::npos) return std::nullopt;
        if (!ignore_case) return Probe({ProbeForm(std::string(needle), false)}, true);
        // The rarer a probe's hits, the better: a run of three ASCII bytes, then a
        // character beyond ASCII with few sources, then shorter runs, then the
        // letters "i" and "k" through their sources.
        const std::string_view run = longest_ascii_run(needle);
        const bool run_is_needle = run.size() == needle.size();
        if (run.size() >= 3) return Probe({ProbeForm(std::string(run), true)}, run_is_needle);
        std::optional<Probe> best;
        int best_rank = 0;
        const auto consider = [&](Probe probe, int rank) {
            if (!best || rank < best_rank) {
                best = std::move(probe);
                best_rank = rank;
            }
        };
        if (!run.empty()) consider(Probe({ProbeForm(std::string(run), true)}, run_is_needle), run.size() == 2 ? 3 : 5);
        for (std::size_t at = 0; at < needle.size();) {
            const auto [c, length] = base::utf8_character_at(needle, at);
            at += length;
            if (auto probe = for_character(c)) {
                consider(std::move(*probe), c < 0x80 ? 6 : 1 + static_cast<int>(probe->forms_.size()) / 4);
            }
        }
        return best;
    }

    // A probe for the characters that lower to `c`; nothing when they are not known.
    static std::optional<Probe> for_character(char32_t c) {
        auto sources = platform::lowercase_sources(c);
        if (!sources || sources->empty() || sources->size() > kMaxForms) return std::nullopt;
        std::vector<ProbeForm> forms;
        for (char32_t source : *sources) forms.push_back(ProbeForm::character(base::utf8_of(source)));
        return Probe(std::move(forms), false);
    }

    bool proves_match() const { return proves_match_; }

    // Where a form lies at or after `from` in `text`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const {
        // A fixed number of forms lets the compiler keep every wanted byte in a register.
        switch (forms_.size()) {
            case 1: return find_among<1>(text, from);
            case 2: return find_among<2>(text, from);
            case 3: return find_among<3>(text, from);
            default: return find_among<kMaxForms>(text, from);
        }
    }

private:
    // A character lowers to at most this many: more, and another part of the needle is looked for.
    static constexpr std::size_t kMaxForms = 8;

    // `find` for `N` forms, or for up to `N` when that is the most there can be.
    template <std::size_t N>
    std::size_t find_among(std::string_view text, std::size_t from) const {
        const std::size_t count = N == kMaxForms ? forms_.size() : N;
        std::size_t at = from + nearest_last_;  // where the forms' `last` bytes are looked for
#if defined(__SSE2__)
        // Bytes are compared sixteen places at a time once every form's first
        // tested byte lies inside the text.
        for (; at < widest_gap_ && at < text.size(); ++at) {
            for (const auto& form : forms_) {
                if (form.lies_at(text, from, at)) return at - form.last;
            }
        }
        if (at + 16 <= text.size()) {
            std::array<Bytes16, N> first_folds, first_bytes, last_folds, last_bytes;
            std::array<std::size_t, N> gaps{};
            for (std::size_t f = 0; f < count; ++f) {
                const auto& form = forms_[f];
                first_folds[f] = splat16(form.folds[form.first]);
                first_bytes[f] = splat16(form.bytes[form.first]);
                last_folds[f] = splat16(form.folds[form.last]);
                last_bytes[f] = splat16(form.bytes[form.last]);
                gaps[f] = form.last - form.first;
            }
            for (; at + 16 <= text.size(); at += 16) {
                unsigned hits = 0;
                const Bytes16 here = load16(text.data() + at);
                for (std::size_t f = 0; f < count; ++f) {
                    const Bytes16 before = load16(text.data() + at - gaps[f]);
                    hits |= mask16(static_cast<Bytes16>(((before | first_folds[f]) == first_bytes[f]) &
                                                        ((here | last_folds[f]) == last_bytes[f])));
                }
                while (hits != 0) {
                    const std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(hits));
                    for (const auto& form : forms_) {
                        if (form.lies_at(text, from, hit)) return hit - form.last;
                    }
                    hits &= hits - 1;
                }
            }
        }
#endif
        for (; at < text.size(); ++at) {
            for (const auto& form : forms_) {
                if (form.lies_at(text, from, at)) return at - form.last;
            }
        }
        return std::string_view::npos;
    }

    Probe(std::vector<ProbeForm> forms, bool proves_match) : forms_(std::move(forms)), proves_match_(proves_match) {
        nearest_last_ = forms_.front().last;
        for (const auto& form : forms_) {
            nearest_last_ = std::min(nearest_last_, form.last);
            widest_gap_ = std::max(widest_gap_, form.last - form.first);
        }
    }

    // The longest run of the lowered needle that only the same ASCII letters, in
    // either case, can lower to: no other character lowers to ASCII but the Kelvin
    // sign (to "k") and the dotted capital I (to "i" and a dot), so those two
    // letters end a run. A line whose lower case holds the needle holds the run.
    static std::string_view longest_ascii_run(std::string_view needle) {
        std::string_view best;
        std::size_t start = 0;
        for (std::size_t at = 0; at <= needle.size(); ++at) {
            const bool ends = at == needle.size() || static_cast<unsigned char>(needle[at]) >= 0x80 ||
                              needle[at] == 'k' || needle[at] == 'i';
            if (!ends) continue;
            if (at - start > best.size()) best = needle.substr(start, at - start);
            start = at + 1;
        }
        return best;
    }

    std::vector<ProbeForm> forms_;
    bool proves_match_ = false;
    std::size_t nearest_last_ = 0;  // the smallest `last` of a form
    std::size_t widest_gap_ = 0;    // the largest distance between a form's two tested bytes
};

// A file's path as its matches show it, made at the first match: most files have none.
class ShownPath {
public:
    ShownPath(const HomeDisplay& display, const fs::path& dir, std::string_view name)
        : display_(display), dir_(dir), name_(name) {}

    const std::string& text() {
        if (!made_) {
            text_ = display_(dir_ / name_);
            made_ = true;
        }
        return text_;
    }

private:
    const HomeDisplay& display_;
    const fs::path& dir_;
    std::string_view name_;
    std::string text_;
    bool made_ = false;
};

// Finds the needle in one file's lines. The file streams through a buffer made
// once and is searched a block of whole lines at a time; a line longer than a
// block is searched piece by piece. Time stays linear in the file and memory
// bounded by the block, whatever the length of the lines.
class LineSearch {
public:
    LineSearch(std::string needle, bool ignore_case, std::uint64_t limit, FsGrepResult& result)
        : needle_(std::move(needle)), ignore_case_(ignore_case), limit_(limit), result_(&result) {
        plain_needle_ = needle_.find('\r') == std::string::npos;
        needle_has_line_feed_ = needle_.find('\n') != std::string::npos;
        if (plain_needle_) probe_ = Probe::for_needle(needle_, ignore_case_);
        if (probe_ && !probe_->proves_match())
            first_probe_ = Probe::for_character(base::utf8_character_at(needle_, 0).code_point);
        if (first_probe_) {
            own_lower_case_.assign(needle_.size(), 0);
            for (std::size_t at = 0; at < needle_.size();) {
                const auto [c, length] = base::utf8_character_at(needle_, at);
                const auto sources = platform::lowercase_sources(c);
                if (sources && std::binary_search(sources->begin(), sources->end(), c)) own_lower_case_[at] = length;
                at += length;
            }
        }
    }

    // Where the next files' matches go, and how many of them may be taken.
    void collect_into(FsGrepResult& result, std::uint64_t limit) {
        result_ = &result;
        limit_ = limit;
    }

    // False once the limit stopped the search. `size` is the file's size when it was
    // opened (0 when not known): the file is read to that point or to its end.
    bool search_file(int fd, std::uint64_t size, ShownPath& path) {
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBuffer);
        char* const buffer = buffer_.get();
        std::uint64_t left = size;
        bool ended = false;  // the file's bytes are all in
        const auto read_block = [&](char* into) {
            auto got = platform::read_into(fd, into, kBlock, left);
            if (!got) return got;
            ended = *got < kBlock || (left != 0 && *got >= left);
            left -= std::min<std::uint64_t>(left, *got);
            return got;
        };
        auto more = read_block(buffer);
        if (!more) return true;
        if (std::memchr(buffer, '\0', std::min(*more, kBinaryProbe)) != nullptr) return true;  // binary
        if (needle_has_line_feed_) return true;                                                // lines never hold one
        path_ = &path;
        line_ = 1;
        long_line_ = {};
        std::size_t pending = 0;  // bytes at the start of the buffer not yet searched
        for (;;) {
            // What is pending holds no line feed and is shorter than a block.
            const bool at_end = ended;
            const void* feed = ::memrchr(buffer + pending, '\n', *more);
            pending += *more;
            std::size_t done = 0;
            if (feed != nullptr) {
                done = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer) + 1;
                lines_follow_ = !at_end || done < pending;
                if (!search_lines_of(std::string_view(buffer, done))) return false;
            } else if (pending >= kBlock && !at_end) {
                done = piece_end(std::string_view(buffer, pending));
                if (!search_piece(std::string_view(buffer, done))) return false;
            }
            std::memmove(buffer, buffer + done, pending - done);
            pending -= done;
            if (at_end) break;
            more = read_block(buffer + pending);
            if (!more) return true;  // unreadable from here on: what was found stays
        }
        if (pending > 0 || long_line_.open) {
            buffer[pending++] = '\n';
            lines_follow_ = false;
            if (!search_lines_of(std::string_view(buffer, pending))) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    // Less than a block pending, a block read after it, and a closing line feed.
    static constexpr std::size_t kBuffer = 2 * kBlock + 1;
    // A longer needle has the long lines' pieces lowered whole: the raw bytes a piece
    // goes on from would be a large part of the piece.
    static constexpr std::size_t kLongestProbedNeedle = kBlock / 64;
    // Enough bytes for the shown text of a match, whatever its characters.
    static constexpr std::size_t kShownBytes = kMatchTextChars * 4;

    // `block` holds whole lines, each ending in a line feed; the first one ends a
    // long line when one is open.
    bool search_lines_of(std::string_view block) {
        if (long_line_.open) {
            const std::size_t end = block.find('\n');
            std::string_view rest = block.substr(0, end);
            if (rest.ends_with('\r')) rest.remove_suffix(1);
            if (!search_piece(rest)) return false;
            const bool matched = long_line_.matched;
            std::string shown = base::utf8_lossy(long_line_.shown);
            long_line_ = {};
            if (matched && !add_match(std::string(base::utf8_prefix(shown, kMatchTextChars)))) return false;
            ++line_;
            block.remove_prefix(end + 1);
        }
        return search_block(block);
    }

    // A piece of a line too long for one block: the needle is looked for across
    // the pieces, and only the start of the line is kept to show.
    bool search_piece(std::string_view piece) {
        long_line_.open = true;
        if (long_line_.shown.size() < kShownBytes) {
            long_line_.shown.append(piece.substr(0, kShownBytes - long_line_.shown.size()));
        }
        if (long_line_.matched) return true;
        if (probe_ && needle_.size() <= kLongestProbedNeedle) return search_piece_probed(piece);
        std::string hay = std::move(long_line_.carry);
        hay += comparable(piece);
        if (hay.find(needle_) != std::string::npos) {
            long_line_.matched = true;
            long_line_.carry.clear();
            return true;
        }
        long_line_.carry = hay.substr(hay.size() - std::min(hay.size(), needle_.size() - 1));
        return true;
    }

    // A piece of a long line searched like a block's lines: the probe looks at the raw
    // bytes, and only where it hits are characters lowered. The piece goes on from the
    // last bytes of the line before it, as many as the needle's characters can span,
    // so a needle across the seam of two pieces is found too.
    bool search_piece_probed(std::string_view piece) {
        std::string& hay = long_line_.carry;
        hay.append(piece);
        if (probe_->find(hay, 0) != std::string_view::npos && holds_needle(hay)) {
            long_line_.matched = true;
            hay.clear();
            return true;
        }
        // A character is at most four bytes and lowers to at least one, so a needle
        // that ends in the next piece starts in the last four bytes per needle byte.
        std::size_t keep_from = hay.size() - std::min(hay.size(), 4 * needle_.size());
        while (keep_from < hay.size() && base::is_utf8_continuation(hay[keep_from])) ++keep_from;
        hay.erase(0, keep_from);
        return true;
    }

    // The text as the needle is compared with it: well-formed, and lower case when
    // case does not count.
    std::string comparable(std::string_view raw) const {
        std::string text = base::utf8_lossy(raw);
        return ignore_case_ ? platform::lowercase_utf8(text) : text;
    }

    bool search_block(std::string_view block) {
        if (!plain_needle_) return search_lines(block);
        if (probe_) return search_probed(block);
        if (all_ascii(block)) {
            if (!ignore_case_) return search_whole(block, block);
            lowered_.resize(block.size());
            std::transform(block.begin(), block.end(), lowered_.begin(), ascii_lower);
            return search_whole(block, lowered_);
        }
        if (!base::is_valid_utf8(block)) return search_lines(block);
        if (!ignore_case_) return search_whole(block, block);
        // Lowering may change a line's length but never its line feeds.
        return search_whole(block, platform::lowercase_utf8(block));
    }

    // The probe finds the lines that may hold the needle in the raw bytes; each is
    // then checked whole, and lines are only counted up to each match.
    bool search_probed(std::string_view block) {
        std::size_t counted = 0;
        std::size_t from = 0;
        while (from < block.size()) {
            const std::size_t at = probe_->find(block, from);
            if (at == std::string_view::npos) break;
            const void* feed = ::memrchr(block.data() + from, '\n', at - from);
            const std::size_t start =
                feed == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(feed) - block.data()) + 1;
            const std::size_t end = block.find('\n', at);
            std::string_view text = block.substr(start, end - start);
            if (text.ends_with('\r')) text.remove_suffix(1);
            if (holds_needle(text)) {
                line_ += count_line_feeds(block.substr(counted, start - counted));
                counted = start;
                if (!add_match(shown(text))) return false;
            }
            from = end + 1;
        }
        if (lines_follow_) line_ += count_line_feeds(block.substr(counted));
        return true;
    }

    // Whether a line the probe found holds the needle. Where a character that lowers
    // to the needle's first one lies, the line's characters are lowered one by one
    // and compared with the needle, so no line is lowered whole.
    bool holds_needle(std::string_view line) {
        if (probe_->proves_match()) return true;
        if (!first_probe_) return comparable(line).find(needle_) != std::string::npos;
        for (std::size_t from = 0;;) {
            const std::size_t at = first_probe_->find(line, from);
            if (at == std::string_view::npos) return false;
            if (needle_starts_at(line, at)) return true;
            from = at + 1;
        }
    }

    // Whether the lower case of `line` from the character at `at` on starts with the
    // needle, or does from the second character of that one's lower case ("i" and a
    // dot from a dotted capital I).
    bool needle_starts_at(std::string_view line, std::size_t at) {
        std::string first;
        const std::size_t next = at + lower_character(line, at, first);
        for (std::size_t skip = 0; skip < first.size(); skip += base::utf8_character_at(first, skip).length) {
            if (needle_continues(line, next, std::string_view(first).substr(skip))) return true;
        }
        return false;
    }

    // Whether the needle starts with `head` and goes on with the lower case of the
    // line's characters from `at`.
    bool needle_continues(std::string_view line, std::size_t at, std::string_view head) {
        std::size_t matched = std::min(head.size(), needle_.size());
        if (!same_bytes(needle_.data(), head.data(), matched)) return false;
        while (matched < needle_.size()) {
            if (at >= line.size()) return false;
            // A character of the needle that is its own lower case, written alike in
            // the line, needs no lowering.
            const std::size_t own = own_lower_case_[matched];
            if (own != 0 && own <= line.size() - at && same_bytes(needle_.data() + matched, line.data() + at, own)) {
                matched += own;
                at += own;
                continue;
            }
            character_.clear();
            at += lower_character(line, at, character_);
            const std::size_t length = std::min(character_.size(), needle_.size() - matched);
            if (!same_bytes(needle_.data() + matched, character_.data(), length)) return false;
            matched += length;
        }
        return true;
    }

    // Short runs compared in place: cheaper than a call for a few bytes.
    static bool same_bytes(const char* a, const char* b, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k) {
            if (a[k] != b[k]) return false;
        }
        return true;
    }

    // Appends the lower case of the line's character at `at`; answers its length.
    static std::size_t lower_character(std::string_view line, std::size_t at, std::string& out) {
        const auto [c, length] = base::utf8_character_at(line, at);
        platform::append_lowercase(out, c, line.substr(at + length));
        return length;
    }

    // The start of a line as shown with a match: its first characters, well-formed.
    static std::string shown(std::string_view line) {
        return std::string(base::utf8_prefix(base::utf8_lossy(line.substr(0, kShownBytes)), kMatchTextChars));
    }

    // One search over the whole block's comparable text `hay`, which holds the same
    // lines as `block`; lines are only counted up to each hit.
    bool search_whole(std::string_view block, std::string_view hay) {
        std::size_t hay_line = 0;    // where a line starts in hay
        std::size_t block_line = 0;  // and where the same line starts in block
        std::size_t from = 0;
        while (from < hay.size()) {
            const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle_.data(), needle_.size());
            if (hit == nullptr) break;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
            std::size_t start = hay.rfind('\n', at);
            start = start == std::string_view::npos ? 0 : start + 1;
            const std::uint64_t lines = count_line_feeds(hay.substr(hay_line, start - hay_line));
            line_ += lines;
            for (auto k = lines; k > 0; --k) block_line = block.find('\n', block_line) + 1;
            hay_line = start;
            std::string_view text = block.substr(block_line, block.find('\n', block_line) - block_line);
            if (text.ends_with('\r')) text.remove_suffix(1);
            if (!add_match(std::string(base::utf8_prefix(text, kMatchTextChars)))) return false;
            from = hay.find('\n', at) + 1;
        }
        if (lines_follow_) line_ += count_line_feeds(hay.substr(hay_line));
        return true;
    }

    bool search_lines(std::string_view block) {
        std::size_t start = 0;
        while (start < block.size()) {
            const std::size_t end = block.find('\n', start);
            std::string_view raw = block.substr(start, end - start);
            if (raw.ends_with('\r')) raw.remove_suffix(1);
            if (comparable(raw).find(needle_) != std::string::npos) {
                if (!add_match(shown(raw))) return false;
            }
            ++line_;
            start = end + 1;
        }
        return true;
    }

    bool add_match(std::string text) {
        if (result_->matches.size() >= limit_) {
            result_->truncated = true;
            return false;
        }
        result_->matches.push_back(FsGrepMatch{path_->text(), line_, std::move(text)});
        return true;
    }

    // A line longer than a block, while it is being read.
    struct LongLine {
        bool open = false;
        bool matched = false;
        std::string shown;  // its first bytes
        // The end of the line so far: its comparable text, shorter than the needle, or its
        // raw bytes when the probe searches it.
        std::string carry;
    };

    std::string needle_;
    bool ignore_case_;
    std::uint64_t limit_;
    FsGrepResult* result_;
    bool plain_needle_ = true;
    bool needle_has_line_feed_ = false;
    std::optional<Probe> probe_;
    std::optional<Probe> first_probe_;  // for the needle's first character, where the probe is not the needle
    // By where each character of the needle starts: its length when it is its own lower case, else 0.
    std::vector<std::uint8_t> own_lower_case_;
    ShownPath* path_ = nullptr;
    std::uint64_t line_ = 1;
    // Whether the file has lines after the block being searched: only then are the
    // block's lines after its last match counted.
    bool lines_follow_ = true;
    LongLine long_line_;
    std::string lowered_;
    std::string character_;  // one lowered character
    std::unique_ptr<char[]> buffer_;
};

// One file of a tree search, by its name in a folder the walk holds open.
struct FileToSearch {
    Folder folder;
    std::string name;
};

// Opens the file from its folder and searches it within the byte cap; false once the
// limit stopped the search in it.
bool search_one(LineSearch& search, const FileToSearch& file, const HomeDisplay& display) {
    platform::FileInfo info;
    auto fd = platform::open_regular_to_scan(file.folder->fd.get(), file.name, &info);
    if (!fd || info.size > kGrepFileCap) return true;
    ShownPath path(display, file.folder->path, file.name);
    return search.search_file(fd->get(), info.size, path);
}

// Searches a tree's files on a few threads while the walk goes on, and takes their
// matches in the walk's order, so the answer is the one a single thread gives: the
// same matches, the same lines, cut at the same limit. The walk hands files over in
// batches, one lock for each; a batch's matches wait until every batch before it is
// taken, and it is searched only for as many matches as may still be taken. Once the
// limit is reached nothing more is read. The walk stays a bounded number of files and
// folders ahead; while it waits, the walking thread searches too, so `threads` counts it.
class PoolSearch {
public:
    PoolSearch(std::string needle, bool ignore_case, std::uint64_t limit, std::size_t threads,
               const HomeDisplay& display, FsGrepResult& result)
        : needle_(std::move(needle)), ignore_case_(ignore_case), limit_(limit), helpers_(threads - 1),
          display_(display), result_(result) {}

    PoolSearch(const PoolSearch&) = delete;
    PoolSearch& operator=(const PoolSearch&) = delete;

    ~PoolSearch() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            stopped_ = true;
        }
        work_ready_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    // Queues a file of the walk; false once the limit has stopped the search.
    bool add(const Folder& folder, const std::string& name) {
        if (stopped_.load(std::memory_order_relaxed)) return false;
        if (!open_) {
            open_ = std::make_unique<Batch>();
            open_->files.reserve(kBatchFiles);
            open_folder_ = nullptr;
        }
        if (folder.get() != open_folder_) {
            ++open_->folders;
            open_folder_ = folder.get();
        }
        open_->files.push_back({folder, name});
        if (open_->files.size() >= kBatchFiles) hand_over(false);
        return !stopped_.load(std::memory_order_relaxed);
    }

    // Takes the matches of every queued file.
    void finish() { hand_over(true); }

private:
    // Files handed to one thread together, in the walk's order, with the matches found in them.
    struct Batch {
        std::vector<FileToSearch> files;
        std::size_t folders = 0;  // the folders its files keep open, at most
        FsGrepResult found;
        bool done = false;
    };

    static constexpr std::size_t kBatchFiles = 16;
    // Beyond this many queued files, or folders kept open for them, the walk waits.
    static constexpr std::size_t kWindowFiles = 1024;
    static constexpr std::size_t kWindowFolders = 128;

    // Queues the open batch, then takes what is done; with `all`, everything.
    void hand_over(bool all) {
        std::unique_lock lock(mutex_);
        if (open_ && !open_->files.empty()) {
            queued_files_ += open_->files.size();
            queued_folders_ += open_->folders;
            batches_.push_back(std::move(open_));
            // A thread starts only once there is work it would wait for: a small tree needs few.
            if (workers_.size() < helpers_ && batches_.size() - claimed_ > sleeping_) {
                workers_.emplace_back([this] { work(); });
            } else if (sleeping_ > 0) {
                work_ready_.notify_one();
            }
        }
        open_.reset();
        take_done(lock, all);
    }

    // Takes finished batches from the front, in the walk's order. While the queue is
    // over its bounds (with `all`, while anything is queued) the front is waited for,
    // and the batches no thread has started are searched here meanwhile.
    void take_done(std::unique_lock<std::mutex>& lock, bool all) {
        for (;;) {
            while (!batches_.empty() && batches_.front()->done) {
                const std::unique_ptr<Batch> batch = std::move(batches_.front());
                batches_.pop_front();
                --claimed_;
                queued_files_ -= batch->files.size();
                queued_folders_ -= batch->folders;
                if (!stopped_) take(*batch);
                lock.unlock();
                batch->files.clear();  // closes its folders outside the lock
                lock.lock();
            }
            if (batches_.empty() || stopped_) return;
            if (!all && queued_files_ <= kWindowFiles && queued_folders_ <= kWindowFolders) return;
            if (claimed_ < batches_.size()) {
                if (!own_) own_.emplace(needle_, ignore_case_, limit_, result_);
                search_next(lock, *own_);
                continue;
            }
            walker_waiting_ = true;
            batch_done_.wait(lock, [&] { return batches_.front()->done; });
            walker_waiting_ = false;
        }
    }

    void take(Batch& batch) {
        auto& found = batch.found.matches;
        for (std::size_t k = 0; k <= found.size(); ++k) {
            // One match past the limit, or a batch cut short by it, truncates the search.
            if (k == found.size() && !batch.found.truncated) return;
            if (result_.matches.size() >= limit_) {
                result_.truncated = true;
                stopped_ = true;
                return;
            }
            if (k < found.size()) result_.matches.push_back(std::move(found[k]));
        }
    }

    // Claims the first batch no thread has started and searches it outside the lock.
    void search_next(std::unique_lock<std::mutex>& lock, LineSearch& search) {
        Batch& batch = *batches_[claimed_++];
        // Matches beyond those the batches before it have left room for are never taken.
        search.collect_into(batch.found, limit_ - result_.matches.size());
        lock.unlock();
        for (const auto& file : batch.files) {
            if (stopped_.load(std::memory_order_relaxed) || !search_one(search, file, display_)) break;
        }
        lock.lock();
        batch.done = true;
        if (walker_waiting_ && &batch == batches_.front().get()) batch_done_.notify_one();
    }

    void work() {
        LineSearch search(needle_, ignore_case_, limit_, result_);
        std::unique_lock lock(mutex_);
        for (;;) {
            ++sleeping_;
            work_ready_.wait(lock, [&] { return closing_ || claimed_ < batches_.size(); });
            --sleeping_;
            if (closing_) return;
            search_next(lock, search);
        }
    }

    const std::string needle_;
    const bool ignore_case_;
    const std::uint64_t limit_;
    const std::size_t helpers_;  // threads besides the walking one
    const HomeDisplay& display_;
    // The walking thread's alone.
    std::unique_ptr<Batch> open_;
    const OpenFolder* open_folder_ = nullptr;
    std::optional<LineSearch> own_;
    // Guarded by mutex_, as is everything below but the workers; stopped_ is also read without it.
    FsGrepResult& result_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;
    std::deque<std::unique_ptr<Batch>> batches_;  // queued and not yet taken, in the walk's order
    std::size_t claimed_ = 0;                     // of batches_, those a thread has started: the first ones
    std::size_t queued_files_ = 0;
    std::size_t queued_folders_ = 0;
    std::size_t sleeping_ = 0;  // workers waiting for a batch
    bool walker_waiting_ = false;
    std::atomic<bool> stopped_{false};
    bool closing_ = false;
    std::vector<std::thread> workers_;
};
}  // namespace

bool glob_match(std::string_view name, std::string_view pattern) {
    // The classic matcher that remembers only the last star: when a later part
    // fails, that star takes one more byte. Same answers as full backtracking.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string rfc3339_utc(std::int64_t seconds, std::int64_t nanoseconds) {
    // Days to a civil date (proleptic Gregorian), after Howard Hinnant's algorithm.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return "1970-01-01T00:00:00Z";
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
    std::string out(text);
    if (nanoseconds > 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanoseconds));
        std::string digits(fraction);
        while (digits.ends_with('0')) digits.pop_back();
        out += "." + digits;
    }
    return out + "Z";
}

ToolResult<FsListResult> device_fs_list(const FsListArgs& args, const GrantedRoots& roots) {
    auto start = resolve_directory(args.path, roots);
    if (!start) return std::unexpected(start.error());
    const HomeDisplay display;
    FsListResult result;
    walk(*start, [&](const Folder& folder, const fs::path& dir, const platform::DirectoryEntry& entry) {
        const int dir_fd = folder->fd.get();
        if (!args.show_hidden && is_hidden(entry.name)) return Visit::next;
        auto info = platform::stat_at(dir_fd, entry.name, false);
        if (!info) return Visit::next;
        if (result.entries.size() >= args.max_entries) {
            result.truncated = true;
            return Visit::stop;
        }
        result.entries.push_back(make_entry(dir / entry.name, *info, display));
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
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.max_results, 1, 5000);
    const HomeDisplay display;
    FsListResult result;
    std::uint64_t seen = 0;
    walk(*start, [&](const Folder& folder, const fs::path& dir, const platform::DirectoryEntry& entry) {
        const int dir_fd = folder->fd.get();
        if (++seen > kWalkCap) {
            result.truncated = true;
            return Visit::stop;
        }
        if (is_hidden(entry.name)) return Visit::next;
        auto kind = kind_of(dir_fd, entry);
        if (!kind) return Visit::next;
        const bool walkable = *kind == FileKind::directory;
        if ((!walkable || args.include_dirs) && glob_match(entry.name, args.pattern)) {
            if (result.entries.size() >= limit) {
                result.truncated = true;
                return Visit::stop;
            }
            if (auto info = platform::stat_at(dir_fd, entry.name, false)) {
                result.entries.push_back(make_entry(dir / entry.name, *info, display));
            }
        }
        return walkable ? Visit::descend : Visit::next;
    });
    return result;
}

ToolResult<FsGrepResult> device_fs_grep(const FsGrepArgs& args, const GrantedRoots& roots) {
    return device_fs_grep(args, roots, std::min<std::size_t>(kGrepThreads, std::thread::hardware_concurrency()));
}

ToolResult<FsGrepResult> device_fs_grep(const FsGrepArgs& args, const GrantedRoots& roots, std::size_t threads) {
    auto resolved = resolve_granted_path(args.path, roots);
    if (!resolved) return std::unexpected(resolved.error());
    if (args.pattern.empty()) return tool_fail(code::invalid_args, "pattern is empty");
    const std::string needle = args.ignore_case ? platform::lowercase_utf8(base::utf8_lossy(args.pattern))
                                                : args.pattern;
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.max_matches, 1, 2000);
    const HomeDisplay display;
    FsGrepResult result;

    auto info = platform::stat_path(*resolved, true);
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
        if (*kind == FileKind::directory) return Visit::descend;
        if (args.glob && !glob_match(entry.name, *args.glob)) return Visit::next;
        if (pool) return pool->add(folder, entry.name) ? Visit::next : Visit::stop;
        return search_one(*inline_search, {folder, entry.name}, display) ? Visit::next : Visit::stop;
    });
    if (pool) pool->finish();
    return result;
}

}  // namespace devices
