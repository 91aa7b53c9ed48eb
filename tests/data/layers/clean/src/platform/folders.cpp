#include <libsoup/soup.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include "base/result.hpp"
