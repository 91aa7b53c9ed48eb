#include "media/cache.hpp"
