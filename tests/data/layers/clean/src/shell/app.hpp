#pragma once
#include "../base/result.hpp"
