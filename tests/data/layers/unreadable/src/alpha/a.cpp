// Names b.hpp twice, through a macro and relative to its folder.
#define PEMBLY_HEADER "alpha/b.hpp"
#include PEMBLY_HEADER
#include "alpha/missing.hpp"
#include "stdio.h"
#include "b.hpp"
