// The pet page against the real pet window: a geometry snapshot release is finished
// through the window's own commands (a malformed one is left alone), and a double-click
// on the pet asks the main window for Ask while a single click does not.
#include <gtest/gtest.h>

#include <optional>

#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>
#include "script_folder.hpp"
#include "compositor.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

class PetPageBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
        GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
        if (!std::filesystem::exists("/usr/bin/picom") || !std::filesystem::exists("/usr/bin/xdotool")) {
            GTEST_SKIP() << "picom or xdotool missing (scripts/install-deps.sh installs them)";
        }
        compositor.emplace(session);
        const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
        std::filesystem::create_directories(data);
        std::ofstream(data / "settings.json")
            << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
            << R"("launchAtStartupMigrationVersion":1})";
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    }

    nlohmann::json run_in_pet(const std::string& name, const std::string& script) {
        scripts.request(name, "pet", script);
        if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, 20s)) return nullptr;
        return nlohmann::json::parse(scripts.result(name), nullptr, false);
    }

    e2e::XSession session;
    e2e::ScriptFolder scripts{session.home() / "e2e-scripts"};
    std::optional<e2e::Compositor> compositor;
};

TEST_F(PetPageBoundary, FinishesAGeometryTransitionAndTurnsADoubleClickIntoAsk) {
    ASSERT_TRUE(session.start_program({"--autostart"}));
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    // The window can be mapped before its page has started; the page listens once it painted.
    ASSERT_TRUE(session.wait_for_log("window `pet` painted its view", 40s)) << session.program_log();

    // The window takes no snapshot of its own on this desktop, so the release is sent as the
    // native side would send it; the malformed one goes first and must change nothing.
    const auto sent = run_in_pet("release", R"(
        await window.__native.emit('pet-window://geometry-snapshot-release', { generation: 0, traceId: 'bad' });
        await window.__native.emit('pet-window://geometry-snapshot-release', { generation: 7, traceId: 'e2e-geometry-7' });
        return true;)");
    ASSERT_TRUE(sent.is_object() && sent.contains("ok")) << sent.dump();
    const std::string finished = "window `pet` invoked `finish_pet_geometry_transition`: ok";
    const std::string lease = "window `pet` invoked `is_pet_snapshot_lease_active`: ok";
    ASSERT_TRUE(session.wait_until([&] { return session.log_has(finished) && session.log_has(lease); }, 10s))
        << session.program_log();
    EXPECT_TRUE(session.log_has("window `pet` invoked `get_pet_stage_surface_evidence`: ok"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(session.log_count(finished), 1u) << "only the well-formed release is finished";
    EXPECT_EQ(session.log_count("window `pet` invoked `finish_pet_geometry_transition`: error"), 0u);

    // Clicks on the pet's body, in the middle of its stage.
    const auto where = run_in_pet("stage", R"(
        const box = document.querySelector('.pet-stage').getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height * 0.7 };)");
    ASSERT_TRUE(where.is_object() && where.contains("ok")) << where.dump();
    const auto info = session.run_on_display("xwininfo -id " + pet->id);
    static const std::regex left(R"(Absolute upper-left X:\s+(-?\d+))");
    static const std::regex top(R"(Absolute upper-left Y:\s+(-?\d+))");
    std::smatch mx;
    std::smatch my;
    ASSERT_TRUE(std::regex_search(info, mx, left) && std::regex_search(info, my, top)) << info;
    const auto x = std::to_string(std::stoi(mx[1]) + static_cast<int>(where["ok"]["x"].get<double>()));
    const auto y = std::to_string(std::stoi(my[1]) + static_cast<int>(where["ok"]["y"].get<double>()));
    const std::string asked = "window `pet` emitted `ask://shortcut-requested`";
    session.run_on_display("xdotool mousemove " + x + " " + y + " click 1");
    EXPECT_TRUE(session.wait_for_log("window `pet` invoked `get_double_click_interval_ms`: ok", 5s))
        << "the click reached the page\n"
        << session.program_log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(session.log_has(asked)) << "a single click is no double-click";
    session.run_on_display("xdotool mousemove " + x + " " + y + " click --repeat 2 --delay 60 1");
    EXPECT_TRUE(session.wait_for_log(asked, 5s)) << session.program_log();
}

}  // namespace
