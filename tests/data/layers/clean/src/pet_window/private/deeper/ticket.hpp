#pragma once
#include "pet_window/private/state.hpp"
