#pragma once
// PEMBLY_TRACE_START=1 writes a "[start] <point> at <microseconds>" line at each step of
// start-up, the time on the wall clock as bench/cold_start.sh reads it when it launches
// the program: how the benchmark lays the program's start beside a bare window's. Off,
// a point costs one test of a flag read once.
#include <string_view>

namespace base {

bool tracing_start();
void trace_start(std::string_view point);

// PEMBLY_TRACE_QUIT=1 writes "[quit] <point> at <microseconds>" at each step of the quit on
// the same wall clock, so a quit that ends late shows which step it waited in.
void trace_quit(std::string_view point);

}  // namespace base
