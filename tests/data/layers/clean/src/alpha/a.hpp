#pragma once
#include "beta/b.hpp"
#include <core/settings.hpp>
