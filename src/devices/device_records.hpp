#pragma once
// Every argument and result record of the device tools, for the command glue.
#include "devices/fs_tools.hpp"
#include "devices/location.hpp"
#include "devices/script_tool.hpp"
#include "devices/unsupported_tools.hpp"
#include "devices/upload.hpp"
