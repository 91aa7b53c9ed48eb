#pragma once
#include "gamma/g.hpp"
