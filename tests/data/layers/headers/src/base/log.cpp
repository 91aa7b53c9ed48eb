#include <curl/curl.h>
#include <sys/random.h>
