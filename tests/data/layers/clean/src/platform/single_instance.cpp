#include <sys/socket.h>

#include "base/result.hpp"
