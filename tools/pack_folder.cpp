/*
 * Packs a folder of built web files into C++ source text that carries each one as Brotli data.
 * pack_folder first lists and sorts the files, then lets several threads read, compress and, for
 * ".js" files, hash them, and returns a PackedFolder or the first error. The render functions are
 * plain string builders over that result, so packing has to succeed before render_source or
 * render_depfile has anything to work on. write_if_changed puts such text on disk and leaves an
 * identical file alone.
 */
#include "pack_folder.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/sha256.hpp"

namespace packer {
namespace {

// Folds only A to Z and ignores the locale, so the ordering and the extension checks built on it
// come out the same on each host.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), ascii_lower);
    return folded;
}

// Without a "/" find_last_of gives npos, and npos + 1 wraps to 0, so the whole key is returned.
std::string_view file_name_of(std::string_view key) { return key.substr(key.find_last_of('/') + 1); }

std::string extension_of(std::string_view key) {
    // The dot is searched in the file name only, so a dotted folder is not mistaken for an
    // extension: "/v1.2/LICENSE" gives "", while "/js/app.min.JS" gives "js".
    const std::string_view name = file_name_of(key);
    const auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string() : lower(name.substr(dot + 1));
}

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::ranges::find(set, value) != set.end();
}

constexpr std::array<std::string_view, 11> kTextTypes{
    "html", "htm", "js", "mjs", "css", "svg", "json", "map", "txt", "xml", "webmanifest",
};
// Formats that are not compressed inside, so a real effort still pays.
constexpr std::array<std::string_view, 5> kPlainBinaryTypes{"ttf", "otf", "ico", "wasm", "bmp"};

// The file's path under the folder as a key; generic_string() gives "/"
// separators whatever the host.
std::string key_for(const std::filesystem::path& relative) { return "/" + relative.generic_string(); }

// Text for a C++ string literal: printable bytes as they are, the rest as
// three-digit octal escapes (which never swallow a following digit). "?" is
// escaped so no "??x" reads as a trigraph to a compiler that warns of them.
void append_escaped(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        // A plain char may be signed; as unsigned, bytes from 0x80 up stay above the printable
        // range and shift without sign bits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '?') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            out.push_back('\\');
            // The top digit holds two bits and the others three each: byte 0xC3 (195) gives 3, 0
            // and 3, written as \303.
            out.push_back(static_cast<char>('0' + (byte >> 6)));
            out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (byte & 7)));
        }
    }
}

// Long single lines compile fastest; the breaks only keep editors and diff tools usable.
constexpr std::size_t kBytesPerLine = 4096;

// The literal initialiser adds a terminating null, so the generated array is one element longer
// than the data. Its sizeof is therefore not the stream length, which render_source writes out
// separately.
void append_byte_array(std::string& out, std::string_view name, std::string_view bytes) {
    out += "static constexpr unsigned char ";
    out += name;
    out += "[] =";
    // The loop below emits nothing for empty input, and "[] =;" would not compile.
    if (bytes.empty()) out += "\n    \"\"";
    for (std::size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
        out += "\n    \"";
        // Slices are cut by input bytes before escaping, so an escape is never split and a line
        // can grow to four times the limit. The compiler joins the adjacent literals: 10000 bytes
        // become pieces of 4096, 4096 and 1808.
        append_escaped(out, bytes.substr(at, kBytesPerLine));
        out += '"';
    }
    out += ";\n";
}

std::string quoted_view(std::string_view text) {
    std::string out = "std::string_view(\"";
    append_escaped(out, text);
    // The length counts the raw bytes, not the escaped text, so the generated view is right even
    // if the text holds a null byte.
    out += "\", " + std::to_string(text.size()) + ")";
    return out;
}

// Make's rules: spaces and "#" are escaped with a backslash, "$" is doubled.
std::string depfile_path(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#') out.push_back('\\');
        if (c == '$') out.push_back('$');
        out.push_back(c);
    }
    return out;
}

base::Status list_files(const std::filesystem::path& folder, PackedFolder& packed) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return base::fail("not a folder: " + folder.string());
    }
    packed.folders.push_back(folder);
    std::filesystem::recursive_directory_iterator walk(folder, error);
    // An error while advancing ends the loop and is reported after it, so a partial listing is not
    // taken for a complete one.
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (walk->is_directory(error)) {
            packed.folders.push_back(walk->path());
            continue;
        }
        if (!walk->is_regular_file(error)) continue;
        PackedFile file;
        file.source = walk->path();
        // Works on the path text alone: with folder "dist", "dist/js/app.js" becomes "/js/app.js".
        file.key = key_for(walk->path().lexically_relative(folder));
        packed.files.push_back(std::move(file));
    }
    if (error) return base::fail("cannot list " + folder.string() + ": " + error.message());
    // Directory order is unspecified. Sorting fixes each file's index, which later names its
    // generated array, so unchanged input renders to identical text.
    std::ranges::sort(packed.files, {}, &PackedFile::key);
    std::ranges::sort(packed.folders);
    return base::ok();
}

}  // namespace

// The extension is lowercased first, so "/App.JS" gets 11. An unknown or absent extension gets 5.
int quality_for(std::string_view key) {
    const std::string extension = extension_of(key);
    if (one_of(extension, kTextTypes)) return 11;
    if (one_of(extension, kPlainBinaryTypes)) return 9;
    return 5;
}

base::Result<std::string> compress(std::string_view plain, int quality) {
    // Brotli returns 0 when the bound does not fit in size_t.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) return base::fail("too large to compress: " + std::to_string(plain.size()) + " bytes");
    std::string compressed(size, '\0');
    // size is read as the buffer's capacity and overwritten with the stream's real length, which
    // the resize below depends on.
    const bool done = BrotliEncoderCompress(
        quality, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
        &size, reinterpret_cast<std::uint8_t*>(compressed.data()));
    if (!done) return base::fail("Brotli could not compress " + std::to_string(plain.size()) + " bytes");
    compressed.resize(size);
    return compressed;
}

// Takes the uncompressed bytes, because a browser checks the hash against the script after
// decoding it. The single quotes are part of the policy syntax.
std::string script_hash(std::string_view plain) {
    return "'sha256-" + base::base64_encode(base::sha256(plain)) + "'";
}

base::Result<PackedFolder> pack_folder(const std::filesystem::path& folder) {
    PackedFolder packed;
    if (auto listed = list_files(folder, packed); !listed) return std::unexpected(listed.error());

    // One slot per file, sized before the threads start. Each index is claimed by a single worker,
    // so the slots and packed.files need no lock as long as neither vector is resized meanwhile.
    std::vector<std::optional<std::string>> errors(packed.files.size());
    std::vector<std::optional<std::string>> hashes(packed.files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands out each index once, and a worker stops at the first index
        // past the end. A failed file only fills its error slot; the others are still processed.
        for (std::size_t i = next++; i < packed.files.size(); i = next++) {
            PackedFile& file = packed.files[i];
            auto plain = base::read_file(file.source);
            if (!plain) {
                errors[i] = "cannot read " + file.source.string() + ": " + plain.error();
                continue;
            }
            auto compressed = compress(*plain, quality_for(file.key));
            if (!compressed) {
                errors[i] = file.key + ": " + compressed.error();
                continue;
            }
            file.compressed = std::move(*compressed);
            file.plain_size = plain->size();
            // Hashed here because the plain text is dropped when this iteration ends. An empty
            // slot later means "not a script".
            if (extension_of(file.key) == "js") hashes[i] = script_hash(*plain);
        }
    };
    {
        // Quality 11 runs at about a megabyte a second, so the large scripts set the pace.
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
        std::vector<std::jthread> pool;
        // Counts from 1 because the calling thread works too. hardware_concurrency() may return 0,
        // which the clamp turns into 1, and then no extra thread starts. Leaving the block joins
        // the pool, so the results are complete before they are read below.
        for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
        work();
    }
    // Scans in key order, so with several failures the reported one does not depend on thread
    // timing.
    for (const auto& error : errors) {
        if (error) return base::fail(*error);
    }

    // Sorts indexes rather than the files, which must keep their key order.
    std::vector<std::size_t> scripts;
    for (std::size_t i = 0; i < packed.files.size(); ++i) {
        if (hashes[i]) scripts.push_back(i);
    }
    // Same names in other folders, or names that differ in case only, fall
    // back to byte order so the list never depends on the walk.
    std::ranges::sort(scripts, [&](std::size_t a, std::size_t b) {
        // For example "/b/App.js" comes before "/a/app.js": the folded names tie, and "A" sorts
        // before "a" before the folders are compared.
        const std::string_view name_a = file_name_of(packed.files[a].key);
        const std::string_view name_b = file_name_of(packed.files[b].key);
        return std::tuple(lower(name_a), name_a, packed.files[a].key) <
               std::tuple(lower(name_b), name_b, packed.files[b].key);
    });
    for (const std::size_t i : scripts) packed.script_hashes.push_back(std::move(*hashes[i]));
    return packed;
}

std::string render_source(const PackedFolder& packed) {
    std::string out;
    // Only a capacity estimate. Evenly spread bytes average about 2.9 characters once escaped: 92
    // values take one, 3 take two and 161 take four.
    std::size_t reserve = 4096;
    for (const PackedFile& file : packed.files) reserve += file.compressed.size() * 3 + file.key.size() * 2 + 128;
    out.reserve(reserve);

    out += "// Generated by pack_assets from the built web pages; edits are overwritten.\n";
    out += "#include <array>\n#include <string_view>\n\n#include \"context/asset_table.hpp\"\n\n";
    out += "namespace context {\n\n";
    for (std::size_t i = 0; i < packed.files.size(); ++i) {
        append_byte_array(out, "kAsset" + std::to_string(i), packed.files[i].compressed);
    }
    out += "\nstatic constexpr std::array<PackedAsset, " + std::to_string(packed.files.size()) + "> kEntries{{\n";
    // Must number the files exactly as the loop above did, since the index is the only link
    // between an entry and its array.
    for (std::size_t i = 0; i < packed.files.size(); ++i) {
        const PackedFile& file = packed.files[i];
        out += "    {" + quoted_view(file.key) + ", kAsset" + std::to_string(i) + ", " +
               std::to_string(file.compressed.size()) + "},\n";
    }
    out += "}};\n\nstatic constexpr std::array<std::string_view, " + std::to_string(packed.script_hashes.size()) +
           "> kScriptHashes{{\n";
    for (const std::string& hash : packed.script_hashes) out += "    " + quoted_view(hash) + ",\n";
    out += "}};\n\nPackedAssets generated_packed_assets() { return PackedAssets{kEntries, kScriptHashes}; }\n\n";
    out += "}  // namespace context\n";
    return out;
}

std::string render_header() {
    return "#pragma once\n"
           "// Generated by pack_assets; edits are overwritten.\n"
           "#include \"context/asset_table.hpp\"\n\n"
           "namespace context {\n\n"
           "PackedAssets generated_packed_assets();\n\n"
           "}  // namespace context\n";
}

std::string render_depfile(std::string_view target, const PackedFolder& packed) {
    std::string out = depfile_path(target) + ":";
    for (const auto& folder : packed.folders) out += " \\\n  " + depfile_path(folder.string());
    for (const PackedFile& file : packed.files) out += " \\\n  " + depfile_path(file.source.string());
    out += "\n";
    return out;
}

base::Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view content) {
    // A file that cannot be read, such as one that does not exist yet, counts as changed and is
    // written.
    if (const auto existing = base::read_file(path); existing && *existing == content) return false;

    std::error_code error;
    // A failure here is not checked on its own; it shows up when the stream below cannot open its
    // file.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    // A half-written source must never look finished to the next build, so the
    // content goes to a neighbour first and replaces the file in one step.
    std::filesystem::path partial = path;
    // Appended to the full name, so the neighbour shares the folder and with it the file system,
    // which rename needs.
    partial += ".partial";
    {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffer, so the check after it also catches late failures such as a
        // full disk, before the old file is replaced.
        stream.close();
        if (!stream) return base::fail("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path, error);
    if (error) return base::fail("cannot replace " + path.string() + ": " + error.message());
    return true;
}

}  // namespace packer
