#include <pthread.h>
#include <unistd.h>
