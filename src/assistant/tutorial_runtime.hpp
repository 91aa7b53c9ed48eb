#pragma once
// The assistant tutorial's managed state: idle until a run starts.
#include <mutex>
#include <optional>
#include <string>

namespace assistant {

struct TutorialRuntime {
    std::mutex mutex;
    // The active run's current step, when a run is active.
    std::optional<std::string> active_step;
};

}  // namespace assistant
