#include <pthread.h>

#include "base/result.hpp"
