#pragma once
#include "pet_window/visibility.hpp"
#include <pet_window/private/state.hpp>
