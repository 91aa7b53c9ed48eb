#include <curl/curl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include "base/result.hpp"
