#include "pet_window/placement.hpp"
#include "pets/pet.hpp"
#include "../presentations/overlay.hpp"
