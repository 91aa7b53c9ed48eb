#include "core/app_state.hpp"

#include "base/fatal.hpp"
#include "base/uuid.hpp"

namespace core {
namespace {

std::string usage_session_id_or_stop() {
    auto id = base::new_uuid_v4();
    if (!id) base::fatal("could not retrieve random bytes for uuid: " + id.error());
    return *id;
}

}  // namespace

AppState::AppState(Settings initial, runtime::Instant now)
    : settings(std::move(initial)),
      heartbeat_recorder(heartbeat::new_recorder(usage_session_id_or_stop(), now)) {}

}  // namespace core
