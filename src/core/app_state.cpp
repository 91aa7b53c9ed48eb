/*
 * Moves the loaded settings into their guard; other parts keep defaults.
 */
#include "core/app_state.hpp"

namespace core {

AppState::AppState(Settings initial) : settings(std::move(initial)) {}

}  // namespace core
