#pragma once
// A file handed to WebKit as a stream, so a big video goes to the page as the
// page reads it instead of being held whole in this process.
#include <gio/gio.h>

#include <cstdint>

#include "base/unique_fd.hpp"

namespace shell::gtk {

// `length` bytes of `file` from `first` on. Reads take their offset from the
// stream (pread), not from the descriptor, and stop after `length` even if the
// file grew; a file that shrank fails the read that finds its end early
// (G_IO_ERROR_PARTIAL_INPUT), so the load fails instead of ending short. The
// stream closes the descriptor when it is closed or finalized.
GInputStream* file_range_stream_new(base::UniqueFd file, std::uint64_t first, std::uint64_t length);

}  // namespace shell::gtk
