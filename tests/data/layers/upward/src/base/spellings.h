#pragma once
#include "core/settings.hpp"
  #include "core/settings.hpp"
#  include "core/settings.hpp"
#include <core/settings.hpp>
#include "../core/settings.hpp"
#include \
    "core/settings.hpp"
	#	include	"core/settings.hpp"
#include_next <core/settings.hpp>
/* a comment before */ #include "core/settings.hpp"
