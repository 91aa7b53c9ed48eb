#include "presentations/a.hpp"

#include <csignal>
#include <cstdio>
#include <errno.h>

// #include "app/app.hpp"
/* An include in a block comment is none:
#include "app/app.hpp"
*/
const char* page_script = R"js(
#include "app/app.hpp"
)js";
const char* quoted = "#include \"app/app.hpp\"";
const char* wide = u8R"(
  #include <unistd.h>
)";
int grouped = 1'000'000;
