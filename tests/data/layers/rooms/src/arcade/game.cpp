#include "pets/pet.hpp"
