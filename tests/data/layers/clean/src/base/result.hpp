#pragma once
#include <expected>
#include <string>
