#pragma once
// The report window's payload slot: what the report page takes when it opens.
#include <optional>
#include <string>

#include "base/guarded.hpp"

namespace heartbeat {

struct ReportPayload {
    std::string title;
    std::string file_name;
    std::string html;
    std::optional<std::string> source_path;
    std::optional<std::string> account_id;
};

struct ReportState {
    // Replaced by each report; never cleared.
    base::Guarded<std::optional<ReportPayload>> payload;
};

}  // namespace heartbeat
