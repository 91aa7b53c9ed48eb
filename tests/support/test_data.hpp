#pragma once
// The bytes of a fixture under tests/data/.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/files.hpp"

namespace test_support {

inline std::string read_test_data(const std::filesystem::path& relative) {
    auto text = base::read_file(std::filesystem::path(PEMBLY_TEST_DATA) / relative);
    if (!text) throw std::runtime_error(relative.string() + ": " + text.error());
    return std::move(*text);
}

}  // namespace test_support
