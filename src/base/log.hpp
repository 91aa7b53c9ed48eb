#pragma once
// Diagnostics are single lines on standard error: "[tag] text" or, with an
// error, "[tag] text: error". Never pass tokens, secrets or file contents here.
#include <functional>
#include <string>
#include <string_view>

namespace base {

// Writes "[tag] text" (tag without brackets) as one line.
void log_line(std::string_view tag, std::string_view text);

// Writes a line exactly as given, for the few fixed texts that carry no tag.
void log_raw(std::string_view line);

// Tests capture the lines instead of reading standard error.
using LogSink = std::function<void(std::string_view line)>;
void set_log_sink(LogSink sink);

}  // namespace base
