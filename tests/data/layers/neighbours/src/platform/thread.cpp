#include "runtime/timer.hpp"
