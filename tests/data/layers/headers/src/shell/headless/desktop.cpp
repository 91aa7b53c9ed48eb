#include <X11/Xlib.h>
#include <fcntl.h>
