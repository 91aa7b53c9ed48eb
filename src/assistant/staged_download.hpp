#pragma once
// A download written beside the file the user chose and put in its place only once it is
// whole, so a failure at any point, or a program that ends half-way, leaves an existing
// file as it was. The bytes may come in as many pieces as the caller likes.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/device_files.hpp"

namespace assistant {

class StagedDownload {
public:
    // A staged file beside `target`, with the permissions a replaced file had (those of a
    // user's new file otherwise).
    static base::Result<StagedDownload> open(const std::filesystem::path& target);

    StagedDownload(StagedDownload&&) noexcept = default;
    StagedDownload& operator=(StagedDownload&&) noexcept = delete;
    StagedDownload(const StagedDownload&) = delete;
    StagedDownload& operator=(const StagedDownload&) = delete;
    // A staged file never committed goes with it.
    ~StagedDownload();

    base::Status append(std::string_view bytes);
    // Flushes the bytes to the disk and renames them over the target. Once only; after a
    // failure the staged file is gone and the target untouched.
    base::Status commit();

    const std::filesystem::path& target() const { return target_; }

private:
    StagedDownload(std::filesystem::path target, platform::UniqueFd fd, std::filesystem::path staged)
        : target_(std::move(target)), fd_(std::move(fd)), staged_(std::move(staged)) {}
    void discard();

    std::filesystem::path target_;
    platform::UniqueFd fd_;
    // Empty once committed or discarded.
    std::filesystem::path staged_;
};

}  // namespace assistant
