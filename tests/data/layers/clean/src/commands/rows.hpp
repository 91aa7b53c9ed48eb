#pragma once
#include "alpha/a.hpp"
