#include "base/result.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
