#pragma once
#include "pets/g.hpp"
