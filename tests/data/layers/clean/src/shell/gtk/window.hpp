#pragma once
#include <gtk/gtk.h>

#include "shell/app.hpp"
