#include "shell/gtk/window.hpp"
#include "shell/headless/pages.hpp"
