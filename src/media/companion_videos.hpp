#pragma once
// Companion clips, cached once per companion and slot as transparent WebM
// under companions/<companion id>/keyed-videos, downloaded and keyed on the
// first request and answered from the file afterwards.
#include "base/result.hpp"

#include <string>

namespace shell {
class App;
}

namespace media {

// The cached WebM's path as text.
base::Result<std::string> cache_companion_video(const shell::App& app, const std::string& companion_id,
                                                const std::string& slot, const std::string& url);

}  // namespace media
