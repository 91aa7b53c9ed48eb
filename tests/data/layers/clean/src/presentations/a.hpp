#pragma once
#include "pet_window/b.hpp"
#include <core/settings.hpp>
