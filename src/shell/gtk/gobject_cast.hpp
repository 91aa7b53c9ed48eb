#pragma once
// Casts for GObject code written in C++.
#include <glib-object.h>

namespace shell::gtk {

// GObject instances start with their parent's struct, so these casts are what the
// checked C macros do without the run-time type check (and without old-style casts).
template <class To, class From>
To* as(From* object) {
    return reinterpret_cast<To*>(object);
}

template <class Function>
GCallback callback(Function* function) {
    return reinterpret_cast<GCallback>(function);
}

}  // namespace shell::gtk
