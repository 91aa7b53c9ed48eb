#pragma once
// Full collections of the pages' script heap, asked of the web process's extension
// (web_extension/memory_extension.cpp) a while after a page that asks for them has been
// busy (WindowDescription::collect_after_activity).
#include <webkit2/webkit2.h>

#include <memory>

namespace shell::gtk {

struct MemoryCollection;

// Points the web context at the program's extension folder. Answers null when the
// program has no extension beside it (then collections are never asked for).
std::shared_ptr<MemoryCollection> set_up_memory_collection(WebKitWebContext* context);

// The page of `view` has just been busy: unless a collection is already due, one runs
// kCollectAfterActivitySeconds from now, so a busy page gets at most one that often.
void collect_after_activity(const std::shared_ptr<MemoryCollection>& collection, WebKitWebView* view);

// Long enough that a chat's turn (its answer streaming in) is over, and a busy page
// pays for a collection at most this often.
inline constexpr unsigned kCollectAfterActivitySeconds = 30;

}  // namespace shell::gtk
