#pragma once
// The report window's payload slot: what the report page takes when it opens.
#include <mutex>
#include <optional>

#include "base/json.hpp"

namespace heartbeat {

struct ReportState {
    std::mutex mutex;
    std::optional<base::Json> payload;
};

}  // namespace heartbeat
