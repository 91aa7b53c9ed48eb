#pragma once
#include "app/app.hpp"
#include "shell/headless/backend.hpp"
