#pragma once
#include "shell/app.hpp"
