#include "pet_window/b.hpp"
#include "pet_window/private/state.hpp"
#include "private/deeper/ticket.hpp"
#include <pet_window/private/deeper/ticket.hpp>
