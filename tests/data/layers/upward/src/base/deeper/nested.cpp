#include "../../core/settings.hpp"
