#include <sys/socket.h>

#include "shell/app.hpp"
