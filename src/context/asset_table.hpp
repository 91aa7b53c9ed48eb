#pragma once
// The web front end compiled into the executable: every file of the built
// pages, Brotli-compressed, in constant data. Only the responses a window asks
// for are ever decompressed, so the plain bytes never sit in memory for long.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace context {

struct PackedAsset {
    std::string_view key;  // "/index.html", "/assets/main-AB12cd_-.js"
    const unsigned char* data;  // a complete Brotli stream
    std::size_t size;
};

struct PackedAssets {
    std::span<const PackedAsset> entries;  // sorted by key, byte-wise, no duplicates
    // "'sha256-<base64>'" of every script, in case-insensitive file name order.
    std::span<const std::string_view> script_hashes;
};

class EmbeddedAssetTable final : public shell::AssetSource {
public:
    // The spans must outlive the table; the generated ones are constants.
    explicit EmbeddedAssetTable(PackedAssets packed);

    // Exact, case-sensitive whole-key match. Decompresses anew on every call;
    // a value that does not decompress has no asset (and is logged).
    std::optional<std::string> lookup(std::string_view key) const override;

    std::span<const std::string_view> script_hashes() const;
    std::vector<std::string_view> keys() const;

private:
    PackedAssets packed_;
};

// Defined by the source the build generates from web/dist.
PackedAssets generated_packed_assets();

// The program's table, built from generated_packed_assets() on first use.
const EmbeddedAssetTable& embedded_assets();

}  // namespace context
