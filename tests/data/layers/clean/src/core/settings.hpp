#pragma once
#include "pets/pet_records.hpp"
