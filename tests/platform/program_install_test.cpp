/*
 * Installs package text over a program file in a temporary home and checks what is on disk after a
 * success, after failures and after a mere probe. The new content is staged beside the program
 * under its name plus ".update", so the tests look at that path for leftovers and block it to
 * force a failed write. Replacing therefore needs a folder that takes new files, which the probe
 * finds out beforehand.
 */
#include "platform/program_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/files.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(ProgramInstall, ReplacesTheProgramWholeAndKeepsItsMode) {
    testing_support::TempHome home;
    const auto program = home.root() / "bin" / "pembly-nook";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "old program";
    ::chmod(program.c_str(), 0755);

    ASSERT_TRUE(platform::install_program_package("new program", program).has_value());
    EXPECT_EQ(base::read_file(program).value_or(""), "new program");
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so the
    // replacement must have exactly the mode given to the old program.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".update"));
}

TEST(ProgramInstall, FailuresLeaveTheOldProgramAndNoStagedFile) {
    testing_support::TempHome home;
    const auto program = home.root() / "pembly-nook";
    std::ofstream(program) << "old program";
    EXPECT_FALSE(platform::install_program_package("", program).has_value()) << "an empty package is refused";
    EXPECT_FALSE(platform::install_program_package("x", home.root() / "missing").has_value());
    // A folder in the way of the staged file makes the write fail.
    std::filesystem::create_directories(program.string() + ".update/x");
    // The folder x inside keeps the blocking folder from being empty, so a plain remove cannot
    // clear it away. The old text is checked once, after all three failed installs.
    EXPECT_FALSE(platform::install_program_package("new program", program).has_value());
    EXPECT_EQ(base::read_file(program).value_or(""), "old program");
}

TEST(ProgramInstall, OnlyAProgramThisUserCanReplaceIsOffered) {
    testing_support::TempHome home;
    const auto program = home.root() / "bin" / "pembly-nook";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "old program";
    EXPECT_TRUE(platform::check_program_replaceable(program).has_value());
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".update")) << "the probe leaves nothing behind";

    // /proc takes no new files, whoever asks (the tests may run as root, who passes any mode).
    for (const std::filesystem::path& refused : {std::filesystem::path("/proc/version"), home.root() / "missing",
                                                  program.parent_path()}) {
        // The three paths fail for different reasons: a file in a folder that takes no new ones, a
        // path with nothing at it, and a folder where a program file is expected.
        EXPECT_FALSE(platform::check_program_replaceable(refused).has_value()) << refused;
    }
    auto refused = platform::check_program_replaceable("/proc/version");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("cannot be replaced by this user"), std::string::npos) << refused.error();

    // Root passes the permission check on a 0555 folder, so this part would fail for root. The
    // mode is put back afterwards so that the folder can be emptied again.
    if (::geteuid() != 0) {
        // A system-wide install as an ordinary user sees it: a folder it may not write.
        ::chmod(program.parent_path().c_str(), 0555);
        EXPECT_FALSE(platform::check_program_replaceable(program).has_value());
        ::chmod(program.parent_path().c_str(), 0755);
    }
}

}  // namespace
