#include "shell/gtk/window.hpp"
