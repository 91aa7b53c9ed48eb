#pragma once
#include "pet_window/a.hpp"
