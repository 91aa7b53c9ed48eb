// Includes its first header through a macro, not a literal path.
#define PEMBLY_HEADER "account/b.hpp"
#include PEMBLY_HEADER
#include "account/missing.hpp"
#include "stdio.h"
#include "b.hpp"
