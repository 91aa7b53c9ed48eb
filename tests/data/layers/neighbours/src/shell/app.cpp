#include "shell/headless/pages.hpp"
