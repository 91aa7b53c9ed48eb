#include "presentations/system_state.hpp"

#include "base/guarded.hpp"
#include "core/app_state.hpp"

namespace presentations {

base::Result<base::Json> get_wellness_system_state(core::AppState& state) {
    auto lifecycle = state.wellness_lifecycle.lock();
    if (!lifecycle) return base::fail(std::string(base::kPoisonedLock));
    if ((*lifecycle)->sleeping) return base::Json("sleeping");
    if ((*lifecycle)->locked) return base::Json("locked");
    return base::Json("active");
}

}  // namespace presentations
