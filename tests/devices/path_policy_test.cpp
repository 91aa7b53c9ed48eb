// The path policy against an attack corpus: every case names what must happen.
#include "devices/path_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using devices::GrantedRoots;

// A home with the usual folders, a sibling "Documents2", and a folder outside the
// home that links point into and out of.
class PathPolicyTest : public ::testing::Test {
protected:
    // Builds the same tree for each test: granted folders with content, and links that cross the
    // boundary in both directions. GoogleTest makes a new fixture object for every test, so what
    // one case creates isn't there for the next.
    PathPolicyTest() {
        // mkdtemp writes the final name over the XXXXXX, so it needs the string's own writable
        // buffer; outside_ copies the result before pattern goes away.
        std::string pattern = (fs::temp_directory_path() / "pembly-outside-XXXXXX").string();
        outside_ = ::mkdtemp(pattern.data());
        // Documents2 begins with the text of a granted root and ..a begins with two dots, yet
        // neither has a special meaning; comparing paths as plain text would get both wrong.
        for (const char* dir : {"Documents", "Desktop", "Downloads", "Documents2", "Documents/..a", "Documents/sub"}) {
            fs::create_directories(home() / dir);
        }
        std::ofstream(home() / "Documents/a.txt") << "a";
        std::ofstream(home() / "Documents2/b.txt") << "b";
        std::ofstream(home() / "notes.txt") << "n";
        std::ofstream(outside_ / "secret.txt") << "secret";
        fs::create_directory_symlink(outside_, home() / "Documents/escape");
        fs::create_symlink(outside_ / "secret.txt", home() / "Documents/secret-link");
        fs::create_symlink(outside_ / "not-yet", home() / "Documents/dangling");
        // This link runs the other way: its path lies outside the roots but leads to a granted
        // folder.
        fs::create_directory_symlink(home() / "Documents", outside_ / "in-link");
    }
    // remove_all deletes links without following them, so in-link goes and the home's Documents
    // stays. The error_code overload keeps a failed removal from throwing out of the destructor.
    ~PathPolicyTest() override {
        std::error_code ignored;
        fs::remove_all(outside_, ignored);
    }

    fs::path home() const { return home_.root(); }
    // The temporary folder may itself be reached through a link, so tests that hand a home path
    // straight to display_path resolve it first, as resolve_granted_path does with its result.
    fs::path canonical(const fs::path& path) const { return fs::canonical(path); }

    testing_support::TempHome home_;
    fs::path outside_;
};

// The refusal messages list the roots in this order, so reordering them breaks the expected texts.
// The tables below copy this list while the program starts, so it has to be defined before them.
const GrantedRoots kDefaultRoots = {"Desktop", "Documents", "Downloads"};

struct ResolveCase {
    const char* name;
    std::string path;  // "$OUT" stands for the outside folder, "$HOME" for the home folder
    GrantedRoots roots;
    // Either the display form of the accepted path, or the error's code and message.
    std::string display;
    std::string code;
    std::string message;
};

// GoogleTest finds this through the argument's namespace and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// Turns "$OUT/secret.txt" into the path of the secret file in this test's outside folder. The
// folders don't exist yet when the tables are filled, so the placeholders can be replaced only
// inside a test.
std::string substitute(std::string text, const fs::path& home, const fs::path& outside) {
    for (auto [key, value] : {std::pair{std::string("$OUT"), outside.string()},
                              std::pair{std::string("$HOME"), home.string()}}) {
        // The search starts from the beginning after each replacement, so it ends only if the
        // inserted path doesn't contain its own placeholder.
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
}

class ResolveGrantedPath : public PathPolicyTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveGrantedPath, AnswersAsTheCaseSays) {
    const auto& c = GetParam();
    const std::string path = substitute(c.path, home(), outside_);
    GrantedRoots roots;
    for (const auto& root : c.roots) roots.push_back(substitute(root, home(), outside_));
    auto resolved = devices::resolve_granted_path(path, roots);
    if (!c.display.empty()) {
        ASSERT_TRUE(resolved) << resolved.error().code << ": " << resolved.error().message;
        EXPECT_EQ(devices::display_path(*resolved), substitute(c.display, home(), outside_));
    } else {
        ASSERT_FALSE(resolved) << resolved->string();
        EXPECT_EQ(resolved.error().code, c.code);
        EXPECT_EQ(resolved.error().message, substitute(c.message, home(), outside_));
    }
}

// The text quotes the root as it was written, so "./" isn't tidied to ".". It is shared by roots
// that lead to the home folder itself and roots that lead above it.
std::string no_folder_text(const std::string& root) {
    return "granted root \"" + root +
           "\" names no folder under the home folder: write \"~\" for the home folder itself, a folder name such as "
           "\"Documents\", or an absolute path";
}

// The rows also fix the order of checks. Documents/../Desktop is refused although Desktop is
// granted, so '..' is judged on the text and not on where it leads. A missing path is not_found
// even outside the roots, whereas an existing one there is permission_required. Grants are
// compared after links are resolved: Documents/escape/secret.txt ends outside and is refused,
// $OUT/in-link/a.txt ends inside and is accepted. A malformed root refuses the call even if an
// earlier root covers the path, as with {"Documents", ""}; a root folder that is missing is passed
// over.
const ResolveCase kResolveCases[] = {
    {"EmptyPath", "", kDefaultRoots, "", "invalid_args", "path is empty"},
    {"BlankPath", " \t ", kDefaultRoots, "", "invalid_args", "path is empty"},
    {"ParentComponentInsideRoot", "Documents/../Desktop", kDefaultRoots, "", "permission_required",
     "path must not contain '..'"},
    {"ParentComponentAbsolute", "$HOME/Documents/../../etc", kDefaultRoots, "", "permission_required",
     "path must not contain '..'"},
    {"DotDotPrefixIsOrdinaryName", "Documents/..a", kDefaultRoots, "~/Documents/..a", "", ""},
    {"RelativeUnderHome", "Documents/a.txt", kDefaultRoots, "~/Documents/a.txt", "", ""},
    {"TildeSlash", "~/Documents/a.txt", kDefaultRoots, "~/Documents/a.txt", "", ""},
    {"TildeBackslash", "~\\Documents/a.txt", kDefaultRoots, "~/Documents/a.txt", "", ""},
    {"Absolute", "$HOME/Documents/a.txt", kDefaultRoots, "~/Documents/a.txt", "", ""},
    {"DotComponentsAndDoubleSlash", "Documents/./sub//", kDefaultRoots, "~/Documents/sub", "", ""},
    {"RootItselfCounts", "Documents", kDefaultRoots, "~/Documents", "", ""},
    {"LinkOutOfRootToFolder", "Documents/escape/secret.txt", kDefaultRoots, "", "permission_required",
     "Documents/escape/secret.txt is outside granted roots [Desktop, Documents, Downloads]"},
    {"LinkOutOfRootToFile", "Documents/secret-link", kDefaultRoots, "", "permission_required",
     "Documents/secret-link is outside granted roots [Desktop, Documents, Downloads]"},
    {"LinkFromOutsideIntoRoot", "$OUT/in-link/a.txt", kDefaultRoots, "~/Documents/a.txt", "", ""},
    {"DanglingLinkIsMissing", "Documents/dangling", kDefaultRoots, "", "not_found",
     "no such file or directory: Documents/dangling"},
    {"SiblingWithRootPrefix", "Documents2/b.txt", {"Documents"}, "", "permission_required",
     "Documents2/b.txt is outside granted roots [Documents]"},
    {"TildeRootIsHome", "notes.txt", {"~"}, "~/notes.txt", "", ""},
    {"TildeSlashRoot", "Documents/a.txt", {"~/Documents"}, "~/Documents/a.txt", "", ""},
    {"TildeBackslashRoot", "Documents/sub", {"~\\Documents"}, "~/Documents/sub", "", ""},
    {"TildeSlashRootIsNarrow", "notes.txt", {"~/Documents"}, "", "permission_required",
     "notes.txt is outside granted roots [~/Documents]"},
    {"FolderUnderAFolderRoot", "Documents/sub", {"Documents/sub/"}, "~/Documents/sub", "", ""},
    {"EmptyRootRefused", "Documents/a.txt", {"Documents", ""}, "", "invalid_args", "granted root is empty"},
    {"BlankRootRefused", "Documents/a.txt", {" "}, "", "invalid_args", "granted root is empty"},
    {"DotRootRefused", "notes.txt", {"."}, "", "invalid_args", no_folder_text(".")},
    {"DotSlashRootRefused", "notes.txt", {"./"}, "", "invalid_args", no_folder_text("./")},
    {"RootBackToHomeRefused", "notes.txt", {"Documents/.."}, "", "invalid_args", no_folder_text("Documents/..")},
    {"RootAboveHomeRefused", "$OUT/secret.txt", {"../.."}, "", "invalid_args", no_folder_text("../..")},
    {"TildeRootAboveHomeRefused", "notes.txt", {"~/.."}, "", "invalid_args", no_folder_text("~/..")},
    {"TildeUserIsRelative", "~user/notes.txt", {"~"}, "", "not_found", "no such file or directory: ~user/notes.txt"},
    {"MissingOutsideRootsIsNotFound", "/nonexistent-pembly/x", kDefaultRoots, "", "not_found",
     "no such file or directory: /nonexistent-pembly/x"},
    {"ExistingOutsideRoots", "$OUT/secret.txt", kDefaultRoots, "", "permission_required",
     "$OUT/secret.txt is outside granted roots [Desktop, Documents, Downloads]"},
    {"NoRoots", "Documents/a.txt", {}, "", "permission_required", "Documents/a.txt is outside granted roots []"},
    {"MissingRootPassedOver", "Documents/a.txt", {"Nope", "Documents"}, "~/Documents/a.txt", "", ""},
    {"OnlyMissingRoots", "Documents/a.txt", {"Nope"}, "", "permission_required",
     "Documents/a.txt is outside granted roots [Nope]"},
    {"LoneTildeIsHome", "~", {"~"}, "~", "", ""},
    {"HomeOutsideNarrowRoots", "~", kDefaultRoots, "", "permission_required",
     "~ is outside granted roots [Desktop, Documents, Downloads]"},
    {"ThroughAFile", "Documents/a.txt/x", kDefaultRoots, "", "not_found",
     "no such file or directory: Documents/a.txt/x"},
    {"SlashRootGrantsEverything", "$OUT/secret.txt", {"/"}, "$OUT/secret.txt", "", ""},
};

// These names become part of the test names, so each must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, ResolveGrantedPath, ::testing::ValuesIn(kResolveCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct NewPathCase {
    const char* name;
    std::string path;
    bool create_parents;
    // Compared without substitution, so it has to be written with ~ and can't hold $HOME or $OUT.
    std::string full_display;  // display form of parent/name on success
    std::string code;
    std::string message;
};

void PrintTo(const NewPathCase& c, std::ostream* os) { *os << c.name; }

class ResolveGrantedNewPath : public PathPolicyTest, public ::testing::WithParamInterface<NewPathCase> {};

TEST_P(ResolveGrantedNewPath, AnswersAsTheCaseSays) {
    const auto& c = GetParam();
    auto resolved = devices::resolve_granted_new_path(substitute(c.path, home(), outside_), kDefaultRoots,
                                                      c.create_parents);
    if (!c.full_display.empty()) {
        ASSERT_TRUE(resolved) << resolved.error().code << ": " << resolved.error().message;
        EXPECT_EQ(devices::display_path(resolved->full()), c.full_display);
    } else {
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().code, c.code);
        EXPECT_EQ(resolved.error().message, substitute(c.message, home(), outside_));
    }
    // Nothing ever appears outside the home folder.
    EXPECT_FALSE(fs::exists(outside_ / "made"));
}

// Only the folder above the new name is resolved. Documents/dangling is therefore accepted here,
// while resolve_granted_path reports it as missing. Trailing slashes and dots are dropped before
// the split: Documents/nodir/Reports/ has the name Reports and the parent Documents/nodir, and
// that parent is what is reported missing. With create_parents the grant is checked on the nearest
// folder that exists: for Documents/escape/made/a.txt this is escape, which leads outside, so the
// call must stop before made is created.
const NewPathCase kNewPathCases[] = {
    {"NewFileInRoot", "Documents/new.txt", false, "~/Documents/new.txt", "", ""},
    {"ExistingNameIsNotResolved", "Documents/dangling", false, "~/Documents/dangling", "", ""},
    {"LoneTildeIsAName", "Documents/~", false, "~/Documents/~", "", ""},
    {"ParentComponent", "Documents/../x", false, "", "permission_required", "path must not contain '..'"},
    {"RootHasNoName", "/", false, "", "invalid_args", "path has no file name"},
    {"RootAndDotHasNoName", "/.", false, "", "invalid_args", "path has no file name"},
    {"TrailingSlashNamesTheFolder", "Documents/Reports/", false, "~/Documents/Reports", "", ""},
    {"TrailingDotNamesTheFolder", "Documents/Reports/.", false, "~/Documents/Reports", "", ""},
    {"TrailingSlashesAndDots", "~/Documents/Reports/.//./", false, "~/Documents/Reports", "", ""},
    {"TrailingSlashWithMissingParent", "Documents/nodir/Reports/", false, "", "not_found",
     "no such file or directory: $HOME/Documents/nodir"},
    {"MissingParentWithoutCreate", "Documents/nodir/a.txt", false, "", "not_found",
     "no such file or directory: $HOME/Documents/nodir"},
    {"MissingParentsCreated", "Documents/n1/n2/a.txt", true, "~/Documents/n1/n2/a.txt", "", ""},
    {"CreateThroughLinkOutOfRoot", "Documents/escape/made/a.txt", true, "", "permission_required",
     "$HOME/Documents/escape is outside granted roots [Desktop, Documents, Downloads]"},
    {"CreateOutsideRoots", "$OUT/made/a.txt", true, "", "permission_required",
     "$OUT is outside granted roots [Desktop, Documents, Downloads]"},
    {"ParentIsAFile", "Documents/a.txt/b", false, "", "not_a_dir", "~/Documents/a.txt is not a directory"},
    {"ParentOutsideRoots", "Documents2/new.txt", false, "", "permission_required",
     "$HOME/Documents2 is outside granted roots [Desktop, Documents, Downloads]"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, ResolveGrantedNewPath, ::testing::ValuesIn(kNewPathCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PathPolicyTest, CreatedParentsAreRealDirectories) {
    ASSERT_TRUE(devices::resolve_granted_new_path("Documents/n1/n2/a.txt", kDefaultRoots, true));
    EXPECT_TRUE(fs::is_directory(home() / "Documents/n1/n2"));
    // Only the parents are created. The file itself is left to the caller, who gets its parent and
    // name back.
    EXPECT_FALSE(fs::exists(home() / "Documents/n1/n2/a.txt"));
}

// The environment changes within one process, so a home folder remembered from the first call
// would fail the later blocks.
TEST_F(PathPolicyTest, HomeFolderComesFromTheEnvironmentOnEveryCall) {
    {
        testing_support::EnvOverride env({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
        const devices::DeviceToolError unavailable{"internal", "home directory unavailable"};
        EXPECT_EQ(devices::resolve_granted_path("Documents", kDefaultRoots).error(), unavailable);
        EXPECT_EQ(devices::resolve_granted_new_path("Documents/x", kDefaultRoots, false).error(), unavailable);
    }
    {
        testing_support::EnvOverride env({{"HOME", std::nullopt}, {"USERPROFILE", home().string()}});
        EXPECT_TRUE(devices::resolve_granted_path("Documents/a.txt", kDefaultRoots));
    }
    {
        // An empty HOME is a home folder all the same; USERPROFILE is not asked.
        testing_support::EnvOverride env({{"HOME", ""}, {"USERPROFILE", home().string()}});
        EXPECT_EQ(devices::home_directory(), "");
        // Roots under it would lie under the current folder: only absolute roots grant anything.
        const auto file = (home() / "Documents/a.txt").string();
        // The path is absolute and exists, so the refusal comes from the relative root alone; the
        // same file passes below once the root is absolute too.
        EXPECT_EQ(devices::resolve_granted_path(file, {"Documents"}).error(),
                  (devices::DeviceToolError{"invalid_args",
                                            "granted root \"Documents\" is relative, and the home "
                                            "folder \"\" is not an absolute path"}));
        EXPECT_TRUE(devices::resolve_granted_path(file, {(home() / "Documents").string()}));
    }
}

TEST_F(PathPolicyTest, DisplayPathAbbreviatesOnlyTheHomeFolder) {
    EXPECT_EQ(devices::display_path(canonical(home())), "~");
    EXPECT_EQ(devices::display_path(canonical(home()) / "notes.txt"), "~/notes.txt");
    EXPECT_EQ(devices::display_path(outside_ / "secret.txt"), (outside_ / "secret.txt").string());
    // Appending text instead of a component gives a sibling whose path starts with the home's
    // text; a plain prefix replacement would show it as ~2/x.
    EXPECT_EQ(devices::display_path(canonical(home()).string() + "2/x"), canonical(home()).string() + "2/x");
}

// Unlike display_path, this replaces bare text with no regard for where a folder name ends:
// /home/annie loses its first nine characters and becomes ~ie.
TEST(AbbreviateHome, ReplacesEveryOccurrenceExceptForTheRootFolder) {
    testing_support::EnvOverride env({{"HOME", "/home/ann"}});
    std::string text = "/home/ann/a and /home/ann/b but /home/annie";
    devices::abbreviate_home_in_text(text);
    EXPECT_EQ(text, "~/a and ~/b but ~ie");

    // With a home of / each slash would match and /usr/bin would turn into ~usr~bin, so the text
    // must stay as it is.
    testing_support::EnvOverride root({{"HOME", "/"}});
    std::string paths = "/usr/bin\n";
    devices::abbreviate_home_in_text(paths);
    EXPECT_EQ(paths, "/usr/bin\n");

    testing_support::EnvOverride empty({{"HOME", ""}});
    devices::abbreviate_home_in_text(paths);
    EXPECT_EQ(paths, "/usr/bin\n");
}

TEST(SplitName, StemAndExtension) {
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;
    };
    // The split is at the last dot, so backup.tar.gz keeps backup.tar as its stem. A dot at the
    // very start or end doesn't split, and the whole name, dot included, is the stem; an empty
    // extension thus means that nothing was cut off.
    for (const auto& c : {Case{"notes.txt", "notes", "txt"}, Case{"Makefile", "Makefile", ""},
                          Case{".env", ".env", ""}, Case{"backup.tar.gz", "backup.tar", "gz"},
                          Case{"a.", "a.", ""}}) {
        const auto parts = devices::split_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
    }
}

}  // namespace
