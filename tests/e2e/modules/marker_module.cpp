// A module the web engine may be handed in place of the program's own: it leaves a file
// in the home folder when anything loads it, so a test can tell whether it ran.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void mark_loaded() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return;
    if (std::FILE* mark = std::fopen((std::string(home) + "/extension-loaded").c_str(), "w")) std::fclose(mark);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(void*) {}
