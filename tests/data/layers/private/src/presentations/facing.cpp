#include "pet_window/visibility.hpp"
#include "pet_window/private/state.hpp"
#include "../pet_window/private/deeper/ticket.hpp"
#include "pets/private/cache.hpp"
