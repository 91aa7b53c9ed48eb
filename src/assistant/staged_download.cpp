/*
 * Carries a download from creation to its final name: open makes the temporary file, append adds
 * bytes to it, commit syncs and renames it. The path in staged_ doubles as the state: once it is
 * empty, append and commit answer with an error. A failed write, sync or rename runs discard, as
 * does the destructor.
 */
#include "assistant/staged_download.hpp"

#include <system_error>

#include "base/atomic_file.hpp"
#include "platform/plain_files.hpp"

namespace assistant {

base::Result<StagedDownload> StagedDownload::open(const std::filesystem::path& target) {
    // A bare name such as report.pdf has no parent, so the current folder is used; the staged name
    // there starts with .report.pdf.download-
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    auto staged = platform::create_temporary_file(folder, "." + target.filename().string() + ".download-");
    if (!staged) return base::fail(staged.error().message());
    StagedDownload download(target, std::move(staged->fd), std::move(staged->path));
    // A replaced file keeps its permissions; a new one gets the usual ones of a user's file.
    const auto existing = platform::stat_path(target, true);
    if (auto set = platform::set_permissions(download.fd_.get(), existing ? existing->permissions : 0644); !set) {
        // Leaving here destroys download, which removes the staged file.
        return base::fail(set.error().message());
    }
    return download;
}

StagedDownload::~StagedDownload() { discard(); }

void StagedDownload::discard() {
    fd_.reset();
    if (staged_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(staged_, ignored);
    staged_.clear();
}

base::Status StagedDownload::append(std::string_view bytes) {
    if (staged_.empty()) return base::fail("the download was already ended");
    if (auto written = platform::write_all(fd_.get(), bytes); !written) {
        discard();
        return base::fail(written.error().message());
    }
    return base::ok();
}

base::Status StagedDownload::commit() {
    if (staged_.empty()) return base::fail("the download was already ended");
    // Synced before the rename, else a crash could leave the target's name on bytes that never
    // reached the disk.
    if (auto synced = platform::sync_file(fd_.get()); !synced) {
        discard();
        return base::fail(synced.error().message());
    }
    fd_.reset();
    if (auto replaced = base::replace_file(staged_, target_); !replaced) {
        discard();
        return base::fail(replaced.error());
    }
    staged_.clear();
    return base::ok();
}

}  // namespace assistant
