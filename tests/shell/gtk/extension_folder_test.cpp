// The web engine runs every module of the folder it is given in the pages' process, as
// the user: only a folder no one else could have written, holding nothing but the
// program's module, is handed to it.
#include "shell/gtk/extension_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::gtk::find_extension_folder;
using shell::gtk::vetted_extension_folder;
using testing_support::TempHome;

constexpr const char* kModule = "libpembly-web-memory.so";

// root/lib/web-extensions holding the module, all 0755.
fs::path sound_folder(const fs::path& root) {
    const fs::path folder = root / "lib" / "web-extensions";
    fs::create_directories(folder);
    std::ofstream(folder / kModule) << "module";
    fs::permissions(root / "lib", fs::perms(0755));
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(folder / kModule, fs::perms(0755));
    return folder;
}

TEST(ExtensionFolder, IsTakenOnlyWhenNoOneElseCouldHaveWrittenItOrPutAnythingBesideOurModule) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> spoil;
        const char* refusal;  // null: taken
    };
    const Case cases[] = {
        {"sound", [](const fs::path&) {}, nullptr},
        {"group-writable folder", [](const fs::path& f) { fs::permissions(f, fs::perms(0775)); },
         "may be written by others (mode 775)"},
        {"other-writable folder", [](const fs::path& f) { fs::permissions(f, fs::perms(0757)); },
         "may be written by others (mode 757)"},
        {"group-writable parent", [](const fs::path& f) { fs::permissions(f.parent_path(), fs::perms(0775)); },
         "parent"},
        {"other-writable module", [](const fs::path& f) { fs::permissions(f / kModule, fs::perms(0757)); },
         "the extension module"},
        {"a foreign module beside ours", [](const fs::path& f) { std::ofstream(f / "libforeign.so") << "x"; },
         "also holds libforeign.so"},
        {"any other file beside ours", [](const fs::path& f) { std::ofstream(f / "notes.txt") << "x"; },
         "also holds notes.txt"},
        {"our name on a link to elsewhere",
         [](const fs::path& f) {
             fs::rename(f / kModule, f.parent_path() / "elsewhere.so");
             fs::create_symlink(f.parent_path() / "elsewhere.so", f / kModule);
         },
         "is not a plain file"},
        {"no module", [](const fs::path& f) { fs::remove(f / kModule); }, "holds no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path folder = sound_folder(home.root());
        c.spoil(folder);
        const auto vetted = vetted_extension_folder(folder, kModule);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(vetted) << vetted.error();
            EXPECT_EQ(*vetted, fs::canonical(folder));
        } else {
            ASSERT_FALSE(vetted);
            EXPECT_NE(vetted.error().find(c.refusal), std::string::npos) << vetted.error();
        }
    }
}

// The folder a link names is the one judged: a sound link to a folder others can write
// is refused.
TEST(ExtensionFolder, IsJudgedWhereItReallyLies) {
    TempHome home;
    const fs::path folder = sound_folder(home.root());
    fs::permissions(folder, fs::perms(0777));
    fs::create_directories(home.root() / "program");
    fs::create_directory_symlink(folder, home.root() / "program" / "web-extensions");
    EXPECT_FALSE(vetted_extension_folder(home.root() / "program" / "web-extensions", kModule));
}

// The first folder that exists decides: an installed program takes its library folder,
// and a refused one is not replaced by a folder beside wherever the program lies.
TEST(ExtensionFolder, TheFirstFolderThatExistsDecides) {
    TempHome home;
    const fs::path installed = sound_folder(home.root() / "prefix");
    const fs::path beside = sound_folder(home.root() / "beside");
    const fs::path missing = home.root() / "missing";

    auto found = find_extension_folder({missing, installed, beside}, kModule);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, fs::canonical(installed));

    fs::permissions(installed, fs::perms(0777));
    EXPECT_FALSE(find_extension_folder({installed, beside}, kModule));

    found = find_extension_folder({missing}, kModule);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
}

}  // namespace
