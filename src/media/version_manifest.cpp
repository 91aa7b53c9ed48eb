/*
 * Reads and writes the small JSON file that records slot versions in an asset folder. Both readers
 * share one path: the raw read sorts the outcome into read, missing or unreadable, and the parser
 * then accepts the text as a whole or not at all. They differ in what they do with the outcome, as
 * one returns a state beside the map and the other logs and carries on with an empty map. The
 * writer serializes first and touches the disk only after that has succeeded.
 */
#include "media/version_manifest.hpp"

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "media/cache_layout.hpp"

#include <limits>
#include <system_error>

namespace media {
namespace {

enum class RawState { Read, Missing, Unreadable };

// `bytes` is filled only for Read and `error` only for Unreadable; a missing file carries neither.
struct RawRead {
    RawState state = RawState::Missing;
    std::string bytes;
    std::string error;
};

RawRead read_raw(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // Tested before `error`, because a status call can set the error code for a missing file too,
    // and that would turn Missing into Unreadable.
    if (status.type() == std::filesystem::file_type::not_found) return {RawState::Missing, {}, {}};
    if (error) return {RawState::Unreadable, {}, error.message()};
    // The status of a directory is read without error, so it is turned into an unreadable result
    // here, with the system's own text for that case.
    if (status.type() == std::filesystem::file_type::directory) {
        return {RawState::Unreadable, {}, std::make_error_code(std::errc::is_a_directory).message()};
    }
    auto bytes = base::read_file(file);
    if (!bytes) return {RawState::Unreadable, {}, bytes.error()};
    return {RawState::Read, std::move(*bytes), {}};
}

// One bad entry fails the whole parse, so callers never see a partly filled map. Negative numbers
// and zero pass, since the lower bound is left to the strict reader.
base::Result<AssetVersionManifest> parse_manifest(std::string_view text) {
    auto parsed = base::parse_json(text);
    if (!parsed) return base::fail(parsed.error());
    if (!parsed->is_object()) return base::fail("expected an object, found " + base::json_type_name(*parsed));
    AssetVersionManifest manifest;
    for (const auto& [slot, value] : parsed->items()) {
        // The integer test is true for unsigned values as well, so the second test leaves only
        // signed ones, which fit the map's type as they are.
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            manifest[slot] = value.get<std::int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            manifest[slot] = static_cast<std::int64_t>(value.get<std::uint64_t>());
        } else {
            return base::fail("version of " + slot + " is not a 64-bit integer");
        }
    }
    return manifest;
}

}  // namespace

ManifestRead read_version_manifest(const std::filesystem::path& folder) {
    const RawRead raw = read_raw(folder / kManifestFileName);
    if (raw.state == RawState::Missing) return {{}, ManifestState::Missing};
    if (raw.state == RawState::Unreadable) return {{}, ManifestState::Unreadable};
    auto manifest = parse_manifest(raw.bytes);
    if (!manifest) return {{}, ManifestState::Corrupt};
    // A single version below 1 discards the whole manifest: {"a": 3, "b": 0} comes back as Corrupt
    // with no versions, whereas load_asset_versions returns both entries.
    for (const auto& [slot, version] : *manifest) {
        if (version < 1) return {{}, ManifestState::Corrupt};
    }
    return {std::move(*manifest), ManifestState::Loaded};
}

AssetVersionManifest load_asset_versions(const std::filesystem::path& folder) {
    const auto file = folder / kManifestFileName;
    const RawRead raw = read_raw(file);
    if (raw.state == RawState::Missing) return {};
    if (raw.state == RawState::Unreadable) {
        base::log_line("cache", "could not read " + path_text(file) + ", resetting: " + raw.error);
        return {};
    }
    auto manifest = parse_manifest(raw.bytes);
    if (!manifest) {
        // Nothing is rewritten at this point. The file on disk stays as it is until a caller
        // passes a new manifest to write_asset_versions.
        base::log_line("cache", "versions.json corrupt, resetting (" + path_text(file) + "): " + manifest.error());
        return {};
    }
    return std::move(*manifest);
}

base::Status write_asset_versions(const std::filesystem::path& folder, const AssetVersionManifest& manifest) {
    base::Json object = base::Json::object();
    for (const auto& [slot, version] : manifest) object[slot] = version;
    auto text = base::to_compact_json(object);
    if (!text) return base::fail("Failed to serialize asset version manifest: " + text.error());
    const auto file = folder / kManifestFileName;
    // The folder must already exist: a manifest is only written beside its assets.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return base::fail("Failed to write asset version manifest " + path_text(file) + ": " +
                          std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    if (auto written = base::persist_file_atomically(file, *text); !written) {
        return base::fail("Failed to write asset version manifest " + path_text(file) + ": " + written.error());
    }
    return base::ok();
}

}  // namespace media
