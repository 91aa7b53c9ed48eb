#include <brotli/decode.h>

#include "shell/app.hpp"
