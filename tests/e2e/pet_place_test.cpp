// The pet's place is the user's: the sizes chosen in the tray keep the whole window on
// the work area and give the place back when a size that fits returns, and a skill
// lesson that takes the pet to the main window's button gives its place back when it
// ends. On a desktop as a user has it: openbox, and xfce4-panel across the top.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "script_folder.hpp"
#include "session_desktop.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kStartLimit = 40s;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

bool installed(const char* program) { return fs::exists(program); }

fs::path artifact(const std::string& name) {
    const auto folder = fs::path(PEMBLY_ARTIFACTS_DIR);
    fs::create_directories(folder);
    return folder / name;
}

bool near(const e2e::XRect& a, const e2e::XRect& b, int slack) {
    return std::abs(a.x - b.x) <= slack && std::abs(a.y - b.y) <= slack && a.width == b.width && a.height == b.height;
}

// The program on openbox with the panel's tray on its session bus, and a pet whose
// saved stage point is `saved`.
class PetOnAPanelledDesktop : public ::testing::Test {
protected:
    // `place` gives the stage point to save from the work area.
    void start(const std::function<Point(const e2e::XRect&)>& place,
               std::vector<std::string> arguments = {"--autostart"}) {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        for (const char* program : {"/usr/bin/openbox", "/usr/bin/xfce4-panel", "/usr/bin/dbus-daemon",
                                    "/usr/bin/gdbus", "/usr/bin/xwininfo", "/usr/bin/xprop"}) {
            if (!installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(10s));
        bus.emplace(session.home(), session.display());
        ASSERT_TRUE(bus->ready());
        panel.emplace(session.home(), session.display(), *bus);
        ASSERT_TRUE(panel->wait_until_hosting(kStartLimit)) << panel->log();
        ASSERT_TRUE(session.wait_until([&] { return work_area().y > 0; }, 10s))
            << "the panel reserves the top of the screen: " << session.run_on_display("xprop -root _NET_WORKAREA");
        session.add_environment(bus->environment_variable());
        const Point saved = place(work_area());

        fs::create_directories(data());
        const Json settings = {{"activePetId", "p1"},
                               {"pets", Json::array({{{"id", "p1"}, {"name", "Pip"}, {"species", "dog"}}})},
                               {"localeInitialized", true},
                               {"locale", "en"},
                               {"onboardingEligible", false},
                               {"launchAtStartupMigrationVersion", 1},
                               {"petPosition", {{"x", saved.x}, {"y", saved.y}}}};
        std::ofstream(data() / "settings.json") << settings.dump();
        ASSERT_TRUE(session.start_program(arguments));
        const auto pet = session.wait_for_viewable("pet", kStartLimit);
        ASSERT_TRUE(pet.has_value()) << session.program_log();
        pet_id = pet->id;
    }

    fs::path data() const { return session.home() / ".local/share/com.pemblynook.zorvy"; }

    // The root window's work area (the screen less the panel), as the window manager sets it.
    e2e::XRect work_area() const {
        static const std::regex area(R"(=\s*(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+))");
        const auto text = session.run_on_display("xprop -root _NET_WORKAREA");
        std::smatch m;
        if (!std::regex_search(text, m, area)) return {};
        return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }

    std::optional<Point> saved_place() const {
        std::ifstream in(data() / "settings.json");
        const auto parsed = Json::parse(in, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("petPosition") || !parsed["petPosition"].is_object()) {
            return std::nullopt;
        }
        return Point{parsed["petPosition"]["x"].get<int>(), parsed["petPosition"]["y"].get<int>()};
    }

    // The pet's frame once it has held still for a moment (the window manager answers
    // a move a little later than it is asked).
    std::optional<e2e::XRect> settled_frame(int width, int height) {
        std::optional<e2e::XRect> last;
        int still = 0;
        session.wait_until(
            [&] {
                const auto now = session.window_rect(pet_id);
                if (now && now->width == width && now->height == height && last && *now == *last) {
                    ++still;
                } else {
                    still = 0;
                }
                last = now;
                return still >= 5;
            },
            15s);
        if (still < 5) return std::nullopt;
        return last;
    }

    // Chooses a Display size in the tray's menu, the way the panel sends a click.
    bool choose_size(int percent) {
        static const std::regex item_name(R"('(org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+)/StatusNotifierItem')");
        if (!item) {
            session.wait_until(
                [&] {
                    auto answer = bus->gdbus(
                        "call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m "
                        "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
                        "RegisteredStatusNotifierItems");
                    std::smatch match;
                    if (answer && std::regex_search(*answer, match, item_name)) item = match[1];
                    return item.has_value();
                },
                kStartLimit);
            if (!item) return false;
        }
        const std::regex size_item("<\\((\\d+), \\{[^}]*'label': <'" + std::to_string(percent) + "%'>");
        return session.wait_until(
            [&] {
                const auto layout = bus->gdbus("call --session -d " + *item +
                                               " -o /StatusNotifierItem/Menu -m com.canonical.dbusmenu.GetLayout -- "
                                               "0 -1 '[]'")
                                        .value_or("");
                std::smatch match;
                if (!std::regex_search(layout, match, size_item)) return false;
                return bus
                    ->gdbus("call --session -d " + *item + " -o /StatusNotifierItem/Menu -m " +
                            "com.canonical.dbusmenu.Event -- " + std::string(match[1]) + " clicked '<0>' 0")
                    .has_value();
            },
            10s);
    }

    e2e::XSession session;
    std::optional<e2e::WindowManager> window_manager;
    std::optional<e2e::SessionBus> bus;
    std::optional<e2e::XfcePanel> panel;
    std::optional<std::string> item;
    std::string pet_id;
};

// ---- Display sizes near the corners ---------------------------------------------------

struct Corner {
    const char* name;
    bool left;
    bool top;
    std::optional<Point> saved;  // the stage point saved; else the scale-1 window in the corner
};

void PrintTo(const Corner& c, std::ostream* out) { *out << c.name; }

class PetSizesInACorner : public PetOnAPanelledDesktop, public ::testing::WithParamInterface<Corner> {};

struct Size {
    int percent;
    int width;
    int height;
};
constexpr Size kSizes[] = {{100, 408, 632}, {150, 612, 948}, {180, 734, 1138}};
const Size& size_of(int percent) {
    for (const auto& size : kSizes) {
        if (size.percent == percent) return size;
    }
    return kSizes[0];
}

TEST_P(PetSizesInACorner, EverySizeStaysOnTheWorkAreaAndTheUsersPlaceComesBack) {
    // The scale-1 window in the corner: the stage stands 116 px right of and 340 px
    // below the window's corner, and is 292 px square.
    const auto& corner = GetParam();
    ASSERT_NO_FATAL_FAILURE(start([&corner](const e2e::XRect& area) {
        if (corner.saved) return *corner.saved;
        return Point{corner.left ? area.x + 116 : area.x + area.width - 292,
                     corner.top ? area.y + 340 : area.y + area.height - 292};
    }));
    if (IsSkipped()) return;
    const auto area = work_area();
    const auto start_frame = settled_frame(408, 632);
    ASSERT_TRUE(start_frame) << session.program_log();
    // The corner's place: the scale-1 window stands whole on the work area.
    ASSERT_GE(start_frame->x, area.x);
    ASSERT_LE(start_frame->x + start_frame->width, area.x + area.width);
    ASSERT_GE(start_frame->y, area.y);
    ASSERT_LE(start_frame->y + start_frame->height, area.y + area.height);
    std::optional<Point> start_place;
    ASSERT_TRUE(session.wait_until([&] { return (start_place = saved_place()).has_value(); }, 10s));

    const std::vector<std::vector<int>> paths = {{150, 180, 100}, {180, 100}, {180, 150, 100}};
    for (const auto& path : paths) {
        std::string walked = "100";
        for (const int percent : path) {
            walked += " -> " + std::to_string(percent);
            SCOPED_TRACE(walked);
            ASSERT_TRUE(choose_size(percent)) << session.program_log();
            const auto& size = size_of(percent);
            const auto frame = settled_frame(size.width, size.height);
            ASSERT_TRUE(frame) << session.window_rect(pet_id).value_or(e2e::XRect{}) << "\n" << session.program_log();
            EXPECT_GE(frame->x, area.x) << *frame << " left of the work area " << area;
            EXPECT_LE(frame->x + frame->width, area.x + area.width) << *frame << " right of the work area " << area;
            EXPECT_LE(frame->y + frame->height, area.y + area.height) << *frame << " below the work area " << area;
            if (percent == 180 && path.size() == 3 && path[0] == 150) {
                std::this_thread::sleep_for(1500ms);  // the page draws the new size
                (void)session.screenshot("root", artifact(std::string("pet-size-180-") + GetParam().name + ".png"));
            }
        }
        const auto back = session.window_rect(pet_id);
        ASSERT_TRUE(back);
        EXPECT_TRUE(near(*back, *start_frame, 2)) << walked << ": " << *back << ", started at " << *start_frame;
        std::optional<Point> place;
        session.wait_until([&] { return (place = saved_place()) == start_place; }, 3s);
        EXPECT_EQ(place.value_or(Point{-1, -1}), *start_place) << walked << ": the saved place is the user's";
    }
}

// The bottom-right corner is reached from a stage point past it, (1790, 1030), which
// the start-up pulls into the corner.
INSTANTIATE_TEST_SUITE_P(Corners, PetSizesInACorner,
                         ::testing::Values(Corner{"TopLeft", true, true, std::nullopt},
                                           Corner{"TopRight", false, true, std::nullopt},
                                           Corner{"BottomLeft", true, false, std::nullopt},
                                           Corner{"BottomRight", false, false, Point{1790, 1030}}),
                         [](const ::testing::TestParamInfo<Corner>& corner) { return std::string(corner.param.name); });

// ---- A skill lesson ---------------------------------------------------------------------

#ifdef PEMBLY_E2E_HOOKS_BUILT
class PetLesson : public PetOnAPanelledDesktop {
protected:
    Json ask(const std::string& window, const std::string& script) {
        const std::string name = "q" + std::to_string(++asked_);
        scripts_->request(name, window, script);
        if (!session.wait_until([&] { return fs::exists(scripts_->result_path(name)); }, 20s)) return {};
        const Json answer = Json::parse(scripts_->result(name), nullptr, false);
        return answer.contains("ok") ? answer["ok"] : Json();
    }
    // Clicks the control with the pointer where it stands on the screen.
    bool click(const std::string& window, const std::string& selector) {
        const Json box =
            ask(window, "const control = document.querySelector('" + selector +
                            "');\nif (!control) return null;\ncontrol.scrollIntoView({ block: 'center' });\n"
                            "const box = control.getBoundingClientRect();\n"
                            "return { x: box.left + box.width / 2, y: box.top + box.height / 2 };");
        if (!box.is_object()) return false;
        const auto target = session.window_labelled(window);
        if (!target) return false;
        const std::string command = "DISPLAY=" + session.display() + " xdotool mousemove --window " + target->id + " " +
                                    std::to_string(static_cast<int>(box["x"].get<double>())) + " " +
                                    std::to_string(static_cast<int>(box["y"].get<double>())) + " click 1";
        return std::system(command.c_str()) == 0;
    }
    // Skills -> Sit -> Start the lesson, in the main window, until the pet shows its bubble.
    void start_sit_lesson() {
        const std::string details = "[data-skill=\"sit\"] [data-action=\"skill-details\"]";
        ASSERT_TRUE(session.wait_until(
            [&] { return ask("main", "return document.querySelector('" + details + "') !== null;") == true; },
            kStartLimit))
            << session.program_log();
        ASSERT_TRUE(click("main", details));
        ASSERT_TRUE(session.wait_until(
            [&] {
                return ask("main", "return document.querySelector('[data-action=\"start-lesson\"]') !== null;") ==
                       true;
            },
            10s));
        ASSERT_TRUE(click("main", "[data-action=\"start-lesson\"]"));
        ASSERT_TRUE(session.wait_until([&] { return ask("pet", kBubbleOpen) == true; }, 20s)) << session.program_log();
    }
    static constexpr const char* kBubbleOpen =
        "return document.querySelector('.pet-skill-lesson')?.getAttribute('data-open') === 'true';";
    void SetUp() override {
        if (!installed("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
        scripts_.emplace(session.home() / "e2e-scripts");
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts_->path().string());
    }
    std::optional<e2e::ScriptFolder> scripts_;
    int asked_ = 0;
};

TEST_F(PetLesson, ShowMeHowOpensTheSkillAndThePetGoesBackToItsPlace) {
    // Started as a user starts it: the main window comes up too.
    ASSERT_NO_FATAL_FAILURE(start([](const e2e::XRect&) { return Point{1628, 788}; }, {}));
    if (IsSkipped()) return;
    const auto start_frame = settled_frame(408, 632);
    ASSERT_TRUE(start_frame) << session.program_log();
    std::optional<Point> start_place;
    ASSERT_TRUE(session.wait_until([&] { return (start_place = saved_place()).has_value(); }, 10s));

    ASSERT_NO_FATAL_FAILURE(start_sit_lesson());

    // The pet comes to the button with the lesson's bubble.
    std::this_thread::sleep_for(800ms);
    const auto during = session.window_rect(pet_id);
    ASSERT_TRUE(during);
    EXPECT_FALSE(near(*during, *start_frame, 2)) << "the lesson took the pet to the main window's button";
    (void)session.screenshot("root", artifact("pet-lesson-shown.png"));

    // Show me how: the skill's details come up in the main window, the lesson ends and
    // the pet goes back to its place.
    ASSERT_TRUE(click("pet", ".pet-skill-lesson [data-action=\"learn\"]")) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return ask("pet", kBubbleOpen) == false; }, 10s));
    EXPECT_TRUE(session.wait_for_log("`open_skill_learning_panel`: ok", 10s)) << session.program_log();
    EXPECT_TRUE(session.wait_until(
        [&] {
            const auto now = session.window_rect(pet_id);
            return now && near(*now, *start_frame, 2);
        },
        10s))
        << session.window_rect(pet_id).value_or(e2e::XRect{}) << ", started at " << *start_frame << "\n"
        << session.program_log();
    std::this_thread::sleep_for(1s);
    (void)session.screenshot("root", artifact("pet-lesson-after-show-me-how.png"));
    const auto visible_main = session.window_labelled("main");
    EXPECT_TRUE(visible_main && visible_main->viewable) << "the skill's details are on screen";
    EXPECT_EQ(saved_place().value_or(Point{-1, -1}), *start_place) << "the lesson's place was not saved";
}

// "Not now": the lesson ends on the pet, the main window that stepped aside for it comes
// back, and its page no longer says the pet took the lesson over.
TEST_F(PetLesson, NotNowGivesTheMainWindowBackAndItsPageSaysNothingOfTheLesson) {
    ASSERT_NO_FATAL_FAILURE(start([](const e2e::XRect&) { return Point{1628, 788}; }, {}));
    if (IsSkipped()) return;
    const auto start_frame = settled_frame(408, 632);
    ASSERT_TRUE(start_frame) << session.program_log();
    ASSERT_NO_FATAL_FAILURE(start_sit_lesson());
    // The main window steps aside while the pet holds the lesson.
    EXPECT_TRUE(session.wait_until(
        [&] {
            const auto main = session.window_labelled("main");
            return !main || !main->viewable;
        },
        10s));

    ASSERT_TRUE(click("pet", ".pet-skill-lesson [data-action=\"close\"]")) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return ask("pet", kBubbleOpen) == false; }, 10s));
    EXPECT_TRUE(session.wait_until(
        [&] {
            const auto main = session.window_labelled("main");
            return main && main->viewable;
        },
        10s))
        << "the main window stayed away after the lesson was declined\n"
        << session.program_log();
    EXPECT_TRUE(session.wait_until(
        [&] { return ask("main", "return document.body.innerText.includes('has taken over the lesson');") == false; },
        10s))
        << "the main page still speaks of a lesson the user declined";
    EXPECT_TRUE(session.wait_until(
        [&] {
            const auto now = session.window_rect(pet_id);
            return now && near(*now, *start_frame, 2);
        },
        10s));
    std::this_thread::sleep_for(1s);
    (void)session.screenshot("root", artifact("pet-lesson-after-not-now.png"));
}
#endif

}  // namespace
