#include <libsoup/soup.h>
#include <sys/random.h>
