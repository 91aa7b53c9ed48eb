#pragma once
#include "pets/pet.hpp"
