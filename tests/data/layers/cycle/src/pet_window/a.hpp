#pragma once
#include "presentations/b.hpp"
