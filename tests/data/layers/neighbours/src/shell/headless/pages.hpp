#pragma once
#include "../gtk/window.hpp"
