#pragma once
// Where a pet's media lives under the user's data folder, and the one place
// where pet ids, slots and companion ids become path components.
//
//   pets/<pet id>/generated-images/<slot>.<png|jpg|jpeg|webp>  + versions.json
//   pets/<pet id>/keyed-videos/<slot>.webm                      + versions.json
//   pets/<pet id>/source-photos/
//   pets/<pet id>/current-pet.<extension>
//   companions/<companion id>/keyed-videos/<slot>.webm
//
// Every builder checks its identifiers first (1 to 160 ASCII letters, digits,
// "-" or "_"), so no id from a page or the service can name a folder outside
// its own. The builders only compute paths; nothing is created or tested.
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace media {

inline constexpr std::size_t kMaxIdentifierLength = 160;
inline constexpr std::size_t kMaxOperationIdLength = 100;

// The manifest kept beside the assets of each asset folder; never a slot's file.
inline constexpr std::string_view kManifestFileName = "versions.json";

enum class AssetKind { PoseImage, TransitionVideo };

// "pose_image" / "transition_video", compared exactly.
std::optional<AssetKind> parse_asset_kind(std::string_view name);
// "generated-images" / "keyed-videos".
std::string_view asset_kind_folder(AssetKind kind);

// Non-empty, and only ASCII letters, digits, "-" and "_". No length limit.
bool is_identifier(std::string_view value);

// The identifier rule with no length limit: "Invalid <label>: <value>".
base::Status validate_identifier(std::string_view value, std::string_view label);

// The identifier rule with the 160-character limit that every path component
// formed from an id obeys; same error text as validate_identifier.
base::Status validate_path_identifier(std::string_view value, std::string_view label);

// An operation id: 1 to 100 ASCII letters, digits and "-" ("_" is refused).
bool is_operation_id(std::string_view value);

// The extension of a stored pose image from what a request gives: leading dots
// dropped, ASCII letters lowered, then only png, jpg, jpeg or webp accepted.
// Anything else is "Unsupported asset extension: <given text>".
base::Result<std::string> normalize_image_extension(std::string_view extension);

// The checked builder, rooted at the user's data folder (or any folder in tests).
class CacheLayout {
public:
    explicit CacheLayout(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    // Rooted at platform::roaming_data_dir(); fails with that lookup's text.
    static base::Result<CacheLayout> for_user();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path pets_root() const { return data_dir_ / "pets"; }
    std::filesystem::path companions_root() const { return data_dir_ / "companions"; }

    // pets/<pet id>
    base::Result<std::filesystem::path> pet_dir(std::string_view pet_id) const;
    // pets/<pet id>/generated-images or keyed-videos
    base::Result<std::filesystem::path> asset_dir(std::string_view pet_id, AssetKind kind) const;
    base::Result<std::filesystem::path> generated_images_dir(std::string_view pet_id) const;
    base::Result<std::filesystem::path> keyed_videos_dir(std::string_view pet_id) const;

    // The cached file of one slot: <slot>.webm for a video; for a pose image the
    // extension passes normalize_image_extension. The slot is checked too.
    base::Result<std::filesystem::path> asset_file(std::string_view pet_id, AssetKind kind, std::string_view slot,
                                                   std::string_view extension) const;

    // companions/<companion id>/keyed-videos
    base::Result<std::filesystem::path> companion_videos_dir(std::string_view companion_id) const;
    // companions/<companion id>/keyed-videos/<slot>.webm
    base::Result<std::filesystem::path> companion_video_file(std::string_view companion_id,
                                                             std::string_view slot) const;

private:
    std::filesystem::path data_dir_;
};

// A path as the text stored in the pet records and answered to pages:
// ill-formed UTF-8 replaced by U+FFFD. Stored texts are compared byte for byte.
std::string path_text(const std::filesystem::path& path);

}  // namespace media
