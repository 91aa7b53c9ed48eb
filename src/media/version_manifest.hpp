#pragma once
// versions.json: which version of each slot an asset folder holds. One compact
// JSON object per folder, slot name to a version of at least 1. The file can
// always be rebuilt by downloading again, so readers never fail on it.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace media {

using AssetVersionManifest = std::map<std::string, std::int64_t>;

enum class ManifestState { Loaded, Missing, Corrupt, Unreadable };

struct ManifestRead {
    AssetVersionManifest versions;  // empty unless loaded
    ManifestState state = ManifestState::Missing;
};

// The strict read: missing (no file), unreadable (any other read error, a
// folder in its place), corrupt (not an object of 64-bit integers, or a
// version below 1). Never logs.
ManifestRead read_version_manifest(const std::filesystem::path& folder);

// The lenient read for callers that rewrite the manifest: a missing file is an
// empty manifest; an unreadable or corrupt one is logged and read as empty.
// Versions below 1 are kept.
AssetVersionManifest load_asset_versions(const std::filesystem::path& folder);

// Writes the manifest compactly ("{}" when empty) as versions.json in the folder,
// which must exist. Written whole through a temporary file, so a failed write
// keeps the previous manifest.
base::Status write_asset_versions(const std::filesystem::path& folder, const AssetVersionManifest& manifest);

}  // namespace media
