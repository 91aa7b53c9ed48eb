#include "app/app.hpp"
#include "shell/gtk/window.hpp"
