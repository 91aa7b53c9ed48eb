#pragma once
// Turns the built web pages (a folder) into the C++ source of the embedded
// asset table: keys, Brotli streams and the hashes of the scripts.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace packer {

struct PackedFile {
    std::string key;  // "/" + the path inside the folder, "/"-separated
    std::filesystem::path source;
    std::string compressed;  // one complete Brotli stream
    std::size_t plain_size = 0;
};

struct PackedFolder {
    std::vector<PackedFile> files;  // sorted by key, byte-wise
    // "'sha256-<base64>'" of every ".js" file, by file name compared without case.
    std::vector<std::string> script_hashes;
    // The folder and every folder inside it: their listings change when files come or go.
    std::vector<std::filesystem::path> folders;
};

// 11 for text, which shrinks a lot and is served most; less for fonts and
// much less for media that is compressed already, where effort buys nothing.
int quality_for(std::string_view key);

// A Brotli stream (window 22) of the plain bytes.
base::Result<std::string> compress(std::string_view plain, int quality);

// "'sha256-" + Base64 of the SHA-256 digest + "'", as a content-security policy names a script.
std::string script_hash(std::string_view plain);

// Reads and compresses every regular file under the folder (several at once);
// the result does not depend on the order the file system lists them in.
base::Result<PackedFolder> pack_folder(const std::filesystem::path& folder);

// The source that defines context::generated_packed_assets() over constant data.
std::string render_source(const PackedFolder& packed);
// A header declaring it, for builds that want one next to the source.
std::string render_header();
// A make-style dependency list, so the build repacks when any packed file changes.
std::string render_depfile(std::string_view target, const PackedFolder& packed);

// Leaves the file untouched when it already holds the content, so the build
// sees no change; the answer says whether it wrote.
base::Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view content);

}  // namespace packer
