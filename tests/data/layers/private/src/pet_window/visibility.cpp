#include "pet_window/visibility.hpp"
#include "private/state.hpp"
#include "private/deeper/ticket.hpp"
