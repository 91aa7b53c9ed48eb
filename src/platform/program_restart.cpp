/*
 * Replaces the running process image by another program, returning only on failure.
 */
#include "platform/program_restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform {

base::Status run_program_in_place(const std::filesystem::path& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // A successful execv discards unwritten stdio buffers.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    return base::fail(std::generic_category().message(errno));
}

}  // namespace platform
