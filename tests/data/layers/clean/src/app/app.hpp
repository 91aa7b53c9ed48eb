#pragma once
#include "commands/rows.hpp"
