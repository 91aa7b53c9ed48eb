/*
 * Builds cache paths in layers, each checking the one text it adds. pet_dir checks the pet id,
 * asset_dir appends the folder of the kind, and asset_file appends the checked slot and an
 * extension; companion videos follow a shorter chain of their own. An error from a lower layer is
 * handed up unchanged, so a caller sees the text of the first check that failed.
 */
#include "media/cache_layout.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <array>

namespace media {
namespace {

base::Status invalid(std::string_view label, std::string_view value) {
    return base::fail("Invalid " + std::string(label) + ": " + std::string(value));
}

constexpr std::array<std::string_view, 4> kImageExtensions = {"png", "jpg", "jpeg", "webp"};

}  // namespace

std::optional<AssetKind> parse_asset_kind(std::string_view name) {
    if (name == "pose_image") return AssetKind::PoseImage;
    if (name == "transition_video") return AssetKind::TransitionVideo;
    return std::nullopt;
}

std::string_view asset_kind_folder(AssetKind kind) {
    // Whatever is not PoseImage lands in the video folder, so a new kind needs its own branch here
    // and in asset_file.
    return kind == AssetKind::PoseImage ? "generated-images" : "keyed-videos";
}

bool is_identifier(std::string_view value) {
    // Bytes, not characters: every byte of a multi-byte character is outside
    // the ASCII set, so it fails the same way.
    return !value.empty() && std::all_of(value.begin(), value.end(), base::is_id_character);
}

// Suits ids that are only compared, as in get_pet_cached_skill_assets; an id that becomes a folder
// or file name goes through validate_path_identifier.
base::Status validate_identifier(std::string_view value, std::string_view label) {
    if (!is_identifier(value)) return invalid(label, value);
    return base::ok();
}

base::Status validate_path_identifier(std::string_view value, std::string_view label) {
    // The length is tested first, so overlong text is refused without being scanned: 160 bytes
    // pass, 161 do not.
    if (value.size() > kMaxIdentifierLength || !is_identifier(value)) return invalid(label, value);
    return base::ok();
}

bool is_operation_id(std::string_view value) {
    return !value.empty() && value.size() <= kMaxOperationIdLength &&
           std::all_of(value.begin(), value.end(), [](char c) { return c != '_' && base::is_id_character(c); });
}

base::Result<std::string> normalize_image_extension(std::string_view extension) {
    // For empty or all-dot text find_first_not_of gives npos, which substr would answer with an
    // exception; min clamps it to the size. "..PNG" is cut at 2 and becomes "png"; "..." is cut at
    // 3, becomes empty and is refused below.
    std::string normalized(extension.substr(std::min(extension.find_first_not_of('.'), extension.size())));
    normalized = base::ascii_lower(normalized);
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), normalized) == kImageExtensions.end()) {
        // Quotes the text as it was given, dots and case included, made valid UTF-8 for the
        // message.
        return base::fail("Unsupported asset extension: " + base::utf8_lossy(extension));
    }
    return normalized;
}

base::Result<CacheLayout> CacheLayout::for_user() {
    auto folder = platform::roaming_data_dir();
    if (!folder) return base::fail(folder.error());
    return CacheLayout(std::move(*folder));
}

base::Result<std::filesystem::path> CacheLayout::pet_dir(std::string_view pet_id) const {
    if (auto valid = validate_path_identifier(pet_id, "pet id"); !valid) return base::fail(valid.error());
    return pets_root() / std::string(pet_id);
}

base::Result<std::filesystem::path> CacheLayout::asset_dir(std::string_view pet_id, AssetKind kind) const {
    auto pet = pet_dir(pet_id);
    // Both functions return the same Result type, so the failed one is passed on as it is.
    if (!pet) return pet;
    return *pet / std::string(asset_kind_folder(kind));
}

base::Result<std::filesystem::path> CacheLayout::generated_images_dir(std::string_view pet_id) const {
    return asset_dir(pet_id, AssetKind::PoseImage);
}

base::Result<std::filesystem::path> CacheLayout::keyed_videos_dir(std::string_view pet_id) const {
    return asset_dir(pet_id, AssetKind::TransitionVideo);
}

base::Result<std::filesystem::path> CacheLayout::asset_file(std::string_view pet_id, AssetKind kind,
                                                            std::string_view slot,
                                                            std::string_view extension) const {
    auto folder = asset_dir(pet_id, kind);
    if (!folder) return folder;
    if (auto valid = validate_path_identifier(slot, "slot"); !valid) return base::fail(valid.error());
    // Returns before the extension is looked at, so for a video that argument has no effect, even
    // when it is unsupported.
    if (kind == AssetKind::TransitionVideo) return *folder / (std::string(slot) + ".webm");
    auto normalized = normalize_image_extension(extension);
    if (!normalized) return base::fail(normalized.error());
    // "JPG" is stored as .jpg, but jpg and jpeg stay distinct, so one slot can own files under
    // several extensions. Readers and deleters must therefore look for each of them.
    return *folder / (std::string(slot) + "." + *normalized);
}

// Companions have no AssetKind, so the folder name is written out here and does not follow a
// change in asset_kind_folder.
base::Result<std::filesystem::path> CacheLayout::companion_videos_dir(std::string_view companion_id) const {
    if (auto valid = validate_path_identifier(companion_id, "companion id"); !valid) return base::fail(valid.error());
    return companions_root() / std::string(companion_id) / "keyed-videos";
}

base::Result<std::filesystem::path> CacheLayout::companion_video_file(std::string_view companion_id,
                                                                      std::string_view slot) const {
    auto folder = companion_videos_dir(companion_id);
    if (!folder) return folder;
    if (auto valid = validate_path_identifier(slot, "slot"); !valid) return base::fail(valid.error());
    return *folder / (std::string(slot) + ".webm");
}

// Keeps the platform's own separators. Since stored texts are compared, a path should be built
// through the same layout functions each time to give the same text.
std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

}  // namespace media
