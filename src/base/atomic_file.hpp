#pragma once
// Saving a file so that a crash or power loss leaves either the old content or
// the new content on disk, never a truncated mix of both.
#include "base/result.hpp"

#include <filesystem>
#include <string_view>

namespace base {

// Writes `bytes` to "<target>.tmp", flushes it to disk and renames it over
// `target`, creating missing parent folders first. Writers exclude each other,
// across processes too, through a lock on the target's folder held from the
// write to the rename, so concurrent saves of one file never mix and a reader
// always finds a whole file, old or new. On failure the target is
// untouched, no temporary file is left behind and the error is the operating
// system's message. A bare file name is written in the current directory.
base::Status persist_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Renames `source` over `target` (replacing an existing file) and then flushes
// the target's folder so the rename survives a crash. On failure the source
// stays where it is and the error is the operating system's message.
base::Status replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace base
