#include "pets/pet_profile.hpp"
