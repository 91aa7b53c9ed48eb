#pragma once
// The green-screen keying step as the cache tasks see it: a function from a
// staged clip to a transparent WebM at the output path. The ffmpeg runner
// installs the real one as App managed state; tests put in their own.
#include "base/json.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace media {

struct KeyingFailure {
    std::string message;
    // The ffmpeg run's record, present only when ffmpeg ran (or was looked for) and failed.
    std::optional<base::Json> ffmpeg_failure;
};

// Keys `source` into `output`. On failure `output` keeps whatever good file it
// held; the step never leaves a half-written file at `output`.
using KeyGreenScreen =
    std::function<std::expected<void, KeyingFailure>(const std::filesystem::path& source, const std::filesystem::path& output)>;

// App managed state: the keying step the downloads use. Without one a video
// download fails at the keying step with "green-screen keying is not available".
struct KeyingService {
    KeyGreenScreen key;
};

}  // namespace media
