// The web engine loads every module of the extension folder it is given into the process
// that runs all the pages, as the user. The program hands it a folder only it (or root)
// can write, holding the program's own module and nothing else; and a module that kills
// the pages' process cannot keep them down: the pages come back without it, and a process
// that keeps dying is let go with a word to the user instead of restarted for ever.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPagesLimit = 90s;
const std::string kCrashed = "crashed; reloading";
const std::string kWithoutExtension = "the pages start without the web extension from now on";
const std::string kNotLoaded = "the web extension is not loaded, as ";
const std::string kGivenUp = "the pages are not reloaded again";

std::vector<pid_t> web_processes(pid_t program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(WebKitWebProces)") == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 2, "%c %d", &state, &parent) == 2 && parent == program && state != 'Z') {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

class WebExtension : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        folder = session.home() / "extensions" / "web-extensions";
        fs::create_directories(folder);
        fs::permissions(folder.parent_path(), fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
    }

    void place(const fs::path& module, const std::string& name) {
        fs::copy_file(module, folder / name, fs::copy_options::overwrite_existing);
        fs::permissions(folder / name, fs::perms(0755));
    }

    bool start() {
        session.add_environment("PEMBLY_E2E_WEB_EXTENSIONS=" + folder.string());
        return session.start_program({});
    }

    bool pages_shown() { return session.wait_for_log(e2e::kMainPageShown, kPagesLimit); }
    bool marker_loaded() const { return fs::exists(session.home() / "extension-loaded"); }

    e2e::XSession session;
    fs::path folder;
};

// The folders below are handed to the program through a hook only a test build reads.
#ifdef PEMBLY_E2E_HOOKS_BUILT

// A folder others may write, or one holding another module beside ours, is refused: the
// program runs on without the extension and says why; a module in it never runs.
TEST_F(WebExtension, AFolderOthersCouldHaveWrittenIsNeverLoaded) {
    struct Case {
        const char* name;
        fs::perms folder_mode;
        fs::perms parent_mode;
        bool foreign_beside_ours;
        const char* why;
    };
    const Case cases[] = {
        {"group-writable folder", fs::perms(0775), fs::perms(0755), false, "may be written by others (mode 775)"},
        {"other-writable parent", fs::perms(0755), fs::perms(0757), false, "may be written by others (mode 757)"},
        {"a foreign module beside ours", fs::perms(0755), fs::perms(0755), true, "also holds libforeign.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::XSession run;
        ASSERT_TRUE(run.ready());
        const fs::path here = run.home() / "extensions" / "web-extensions";
        fs::create_directories(here);
        // Where the module is the one the program would load, it is the marking one: had the
        // folder been taken, the mark would show.
        if (c.foreign_beside_ours) {
            fs::copy_file(PEMBLY_WEB_EXTENSION_MODULE, here / "libpembly-web-memory.so");
            fs::copy_file(PEMBLY_MARKER_MODULE, here / "libforeign.so");
        } else {
            fs::copy_file(PEMBLY_MARKER_MODULE, here / "libpembly-web-memory.so");
        }
        fs::permissions(here, c.folder_mode);
        fs::permissions(here.parent_path(), c.parent_mode);
        run.add_environment("PEMBLY_E2E_WEB_EXTENSIONS=" + here.string());
        ASSERT_TRUE(run.start_program({}));
        EXPECT_TRUE(run.wait_for_log(e2e::kMainPageShown, kPagesLimit)) << run.program_log();
        EXPECT_TRUE(run.log_has(kNotLoaded)) << run.program_log();
        EXPECT_TRUE(run.log_has(c.why)) << run.program_log();
        EXPECT_FALSE(fs::exists(run.home() / "extension-loaded"));
    }
}

// The control of the case above: the same marking module in a sound folder is loaded.
TEST_F(WebExtension, ASoundFolderIsLoaded) {
    place(PEMBLY_MARKER_MODULE, "libpembly-web-memory.so");
    ASSERT_TRUE(start());
    ASSERT_TRUE(pages_shown()) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return marker_loaded(); }, 30s)) << session.program_log();
    EXPECT_FALSE(session.log_has(kNotLoaded)) << session.program_log();
}

// A half-written module (an install or update cut short) and a module whose start aborts
// kill every web process that loads them. The pages come back without the extension
// after the second death, and no death is restarted beyond that.
TEST_F(WebExtension, AModuleThatKillsThePagesIsLeftOutAndThePagesComeBack) {
    struct Case {
        const char* name;
        bool truncated;
    };
    for (const Case c : {Case{"truncated", true}, Case{"aborting", false}}) {
        SCOPED_TRACE(c.name);
        e2e::XSession run;
        ASSERT_TRUE(run.ready());
        const fs::path here = run.home() / "extensions" / "web-extensions";
        fs::create_directories(here);
        const fs::path module = here / "libpembly-web-memory.so";
        if (c.truncated) {
            fs::copy_file(PEMBLY_WEB_EXTENSION_MODULE, module);
            // Cut inside its code, before the tables the loader reads: the debug
            // sections at the end of a build's module are never loaded, so cutting
            // those would leave a module that works.
            fs::resize_file(module, 6 * 1024);
        } else {
            fs::copy_file(PEMBLY_ABORTING_MODULE, module);
        }
        run.add_environment("PEMBLY_E2E_WEB_EXTENSIONS=" + here.string());
        ASSERT_TRUE(run.start_program({}));
        EXPECT_TRUE(run.wait_for_log(kWithoutExtension, kPagesLimit)) << run.program_log();
        EXPECT_TRUE(run.wait_for_log(e2e::kMainPageShown, kPagesLimit)) << run.program_log();
        EXPECT_LE(run.log_count("the page of window `main` crashed; reloading"), 2u) << run.program_log();
        EXPECT_FALSE(run.log_has(kGivenUp)) << run.program_log();
        EXPECT_EQ(web_processes(run.program_pid()).size(), 1u);
    }
}

#endif

// A pages' process that dies a fourth time within a minute, whatever kills it, is not
// started again; a window of the program's own tells the user.
TEST_F(WebExtension, PagesThatKeepDyingAreLetGoAndTheUserIsTold) {
    place(PEMBLY_WEB_EXTENSION_MODULE, "libpembly-web-memory.so");
    ASSERT_TRUE(start());
    ASSERT_TRUE(pages_shown()) << session.program_log();
    std::set<pid_t> killed;
    for (int death = 1; death <= 4; ++death) {
        // Each time once the main page is back, so every death takes its view.
        ASSERT_TRUE(session.wait_until(
            [&] { return session.log_count(e2e::kMainPageShown) >= static_cast<std::size_t>(death); }, kPagesLimit))
            << "the main page did not come back after death " << death - 1 << "\n"
            << session.program_log();
        pid_t target = 0;
        ASSERT_TRUE(session.wait_until(
            [&] {
                for (pid_t pid : web_processes(session.program_pid())) {
                    if (!killed.contains(pid)) target = pid;
                }
                return target != 0;
            },
            kPagesLimit))
            << "no new web process after death " << death - 1 << "\n"
            << session.program_log();
        const std::size_t told = session.log_count("crashed; ");
        ASSERT_EQ(::kill(target, SIGKILL), 0);
        killed.insert(target);
        ASSERT_TRUE(session.wait_until([&] { return session.log_count("crashed; ") > told; }, 30s))
            << session.program_log();
    }
    ASSERT_TRUE(session.wait_for_log(kGivenUp, 30s)) << session.program_log();
    // The notice is the program's one window with this role.
    const auto find_notice = [&]() -> std::string {
        std::istringstream ids(session.run_on_display("xdotool search --onlyvisible --name '^Pembly Nook$'"));
        for (std::string id; std::getline(ids, id);) {
            if (session.run_on_display("xprop -id " + id + " WM_WINDOW_ROLE").find("pembly-pages-stopped") !=
                std::string::npos) {
                return id;
            }
        }
        return {};
    };
    std::string notice;
    ASSERT_TRUE(session.wait_until(
        [&] {
            notice = find_notice();
            return !notice.empty();
        },
        30s))
        << session.program_log();
    session.screenshot(notice, fs::path(PEMBLY_ARTIFACTS_DIR) / "pages-stopped-notice.png");
    EXPECT_TRUE(session.log_has("died 4 times within a minute")) << session.program_log();
    EXPECT_TRUE(web_processes(session.program_pid()).empty());
}

}  // namespace
