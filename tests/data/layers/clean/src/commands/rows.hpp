#pragma once
#include "presentations/a.hpp"
