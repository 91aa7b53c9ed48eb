#pragma once
#include "beta/b.hpp"
