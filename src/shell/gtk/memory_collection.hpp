#pragma once
// Full collections of the pages' script heap, asked of the web process's extension
// (web_extension/memory_extension.cpp) once a page that asks for them
// (WindowDescription::collect_after_activity) has been quiet for a while.
#include <webkit2/webkit2.h>

#include <memory>

namespace shell::gtk {

struct MemoryCollection;

// Points the web context at the program's extension folder, when one is found and may be
// trusted (extension_folder.hpp). Answers null otherwise: then collections are never asked
// for, and the log says why.
std::shared_ptr<MemoryCollection> set_up_memory_collection(WebKitWebContext* context);

// The web processes started from now on load no extension: after the pages kept
// crashing, the module may be what kills them. Collections are no longer asked for.
void stop_memory_collection(const std::shared_ptr<MemoryCollection>& collection, WebKitWebContext* context);

// The page of `view` has just been busy. A collection runs once its pages have been quiet
// for kQuietSecondsBeforeCollecting, or kBusiestSecondsBeforeCollecting after the first
// message of a burst that never goes quiet.
void collect_after_activity(const std::shared_ptr<MemoryCollection>& collection, WebKitWebView* view);

// Asks for a collection now, whatever the pages are doing (the system is short of
// memory); a planned one is dropped.
void collect_now(const std::shared_ptr<MemoryCollection>& collection, WebKitWebView* view);

// Long enough that a chat's turn (its answer streaming in) is over; a busy page pays for
// a collection at most this often.
inline constexpr unsigned kQuietSecondsBeforeCollecting = 30;
// A page chatting without a pause still gets one this often.
inline constexpr unsigned kBusiestSecondsBeforeCollecting = 120;

}  // namespace shell::gtk
