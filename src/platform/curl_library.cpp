/*
 * Loads libcurl at run time and hands out one shared table of its functions. The first call to
 * curl_library runs load, which opens the library, fills the table by symbol name and then starts
 * curl. The outcome, success or error, stays in a static for later callers, so a failed load is
 * not tried again in the same process.
 */
#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace platform {
namespace {

// The runtime name of the library the headers describe (its ABI has been 4 since 2006).
constexpr const char* kLibraryName = "libcurl.so.4";

// The pointer type comes from the slot, which is declared from curl's own headers, so each name
// must be paired with the slot of the same function.
template <class Function>
bool resolve(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

base::Result<const CurlLibrary*> load() {
    // Kept for the life of the process: transfers may run on any thread until it ends.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        return base::fail(std::string("The HTTP client could not load ") + kLibraryName + ": " +
                          (reason != nullptr ? reason : "unknown error"));
    }
    static CurlLibrary functions{};
    decltype(&::curl_global_init) global_init = nullptr;
    const char* missing = nullptr;
    // Only the first absent symbol is recorded and later lookups are skipped; a partly filled
    // table can exist here but is never returned.
    const auto take = [&](const char* name, auto& slot) {
        if (missing == nullptr && !resolve(library, name, slot)) missing = name;
    };
    take("curl_global_init", global_init);
    take("curl_easy_init", functions.easy_init);
    take("curl_easy_setopt", functions.easy_setopt);
    take("curl_easy_perform", functions.easy_perform);
    take("curl_easy_getinfo", functions.easy_getinfo);
    take("curl_easy_cleanup", functions.easy_cleanup);
    take("curl_easy_strerror", functions.easy_strerror);
    take("curl_slist_append", functions.slist_append);
    take("curl_slist_free_all", functions.slist_free_all);
    take("curl_url", functions.url);
    take("curl_url_set", functions.url_set);
    take("curl_url_cleanup", functions.url_cleanup);
    take("curl_url_strerror", functions.url_strerror);
    if (missing != nullptr) {
        return base::fail(std::string("The HTTP client's ") + kLibraryName + " lacks " + missing);
    }
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return base::fail("The HTTP client could not be started");
    return &functions;
}

}  // namespace

base::Result<const CurlLibrary*> curl_library() {
    static const base::Result<const CurlLibrary*> loaded = load();
    return loaded;
}

}  // namespace platform
