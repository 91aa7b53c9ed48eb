#pragma once
#include "pets/private/cache.hpp"
