#include "window.hpp"

#include <cairo.h>
#include <glib-unix.h>
#include <X11/Xlib.h>
