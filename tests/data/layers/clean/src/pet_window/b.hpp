#pragma once
#include "core/settings.hpp"
