// A module whose start aborts, as a broken build or a bad update of the program's own
// extension would: every web process that loads it dies as it starts.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(void*, void*) {
    std::abort();
}
