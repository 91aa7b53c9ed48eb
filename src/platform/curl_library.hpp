#pragma once
// libcurl, loaded the first time a request is made rather than when the program starts.
// It brings a dozen libraries of its own (TLS, LDAP, SSH, RTMP); resolving them all
// before the first window could open cost every start about 15 ms, while most sessions
// make their first request well after the windows are up.
#include <curl/curl.h>

#include "base/result.hpp"

namespace platform {

// The functions of libcurl the HTTP client calls, taken from the loaded library.
struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_strerror) url_strerror;
};

// The library, loaded and initialised once for the whole process (safe from any thread);
// an error says why it could not be, every time it is asked.
base::Result<const CurlLibrary*> curl_library();

}  // namespace platform
