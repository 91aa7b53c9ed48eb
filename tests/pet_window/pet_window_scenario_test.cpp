// The pet window on the whole program in the simulated desktop: where it stands,
// when it shows and takes input, how it follows a drag and a scale change, and
// what it tells the main window. Time moves only with the manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "pet_window/composition.hpp"
#include "pet_window/display_recovery.hpp"
#include "pet_window/geometry.hpp"
#include "pet_window/input_region.hpp"
#include "pet_window/pet_window.hpp"
#include "pet_window/private/geometry.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "pet_window/visibility.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using shell::PhysicalPosition;
using shell::PhysicalRect;
using shell::PhysicalSize;
using namespace std::chrono_literals;

// The closing brace is left off so that a test can append further settings, such as a petPosition,
// before closing the object.
constexpr const char* kOnePet = R"({"activePetId":"p1","pets":[{"id":"p1"}],"localeInitialized":true)";

struct PetProgram {
    explicit PetProgram(const std::string& settings_json = std::string(kOnePet) + "}",
                        std::function<void(shell::headless::HeadlessBackend&)> prepare = {}) {
        fs::create_directories(home.data_dir());
        // The file has to be on disk before the harness starts, because the pet is placed during
        // the start. The stream is a temporary, so it is flushed and closed at the end of this
        // statement.
        std::ofstream(home.data_dir() / "settings.json") << settings_json;
        driver::HarnessOptions options;
        // An optional hook that receives the simulated desktop. The two-monitor test relies on it
        // to replace the monitors in time for the first placement.
        options.prepare = std::move(prepare);
        harness = std::make_unique<driver::Harness>(options);
        harness->start();
    }

    driver::InvokeReply call(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
        return harness->invoke(window, command, std::move(args));
    }
    Json ok(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
        auto reply = call(command, std::move(args), window);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    std::string err(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
        auto reply = call(command, std::move(args), window);
        EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
        // A refusal that is a string is returned without its JSON quotes; any other value is
        // dumped, so a failed comparison still prints something readable.
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    // Returns the answer without judging it, as several tests expect answers such as
    // stale_generation. The stage alone carries the progress: ready is sent as false even for
    // "presented".
    std::string report(const std::string& stage, std::uint64_t generation = 1, const std::string& pet = "p1",
                       const std::string& asset = "0000abcd") {
        auto answer = call("set_pet_renderer_ready", {{"petId", pet}, {"assetStateId", asset}, {"generation", generation},
                                                      {"ready", false}, {"stage", stage}}, "pet");
        return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    }
    // The pet page draws its first frame: the window shows and takes input.
    void draw_first_frame() {
        // The order counts: decoded without a target is answered with missing_target, so the
        // target goes first.
        report("target");
        report("decoded");
        report("presented");
    }
    // Returns a copy, so a snapshot taken before a step keeps the old frame for comparison. The
    // dereference needs the pet window to exist.
    shell::headless::WindowSnapshot pet() const { return *harness->desktop().window_snapshot("pet"); }
    // Reads the file on disk and not the settings in memory, so a value seen here has been saved.
    // A missing or unparseable file gives null.
    Json stored() const {
        auto text = base::read_file(home.data_dir() / "settings.json");
        return text ? base::parse_json(*text).value_or(Json(nullptr)) : Json(nullptr);
    }
    Json stored_position() const { return stored()["petPosition"]; }
    shell::App app() const { return *harness->app(); }
    pet_window::PetWindowState& state() const { return *app().try_state<pet_window::PetWindowState>(); }
    void pointer(PhysicalPosition at, bool left_down, bool swapped = false) {
        harness->desktop().set_cursor_position(at);
        // left_down stands for the main button. With swapped buttons it is reported in the second
        // place of PointerButtons, as the physical right button, together with the swapped flag.
        harness->pointer().set(platform::PointerButtons{left_down && !swapped, left_down && swapped, false}, swapped);
    }

    testing_support::TempHome home;
    testing_support::LogCapture log;
    std::unique_ptr<driver::Harness> harness;
};

// ---- creation and placement ---------------------------------------------------

TEST(PetWindowCreation, FirstStartStandsBottomRightHiddenClickThroughAndSavesTheStagePoint) {
    PetProgram program;
    const auto pet = program.pet();
    EXPECT_FALSE(pet.visible) << "no frame drawn yet";
    EXPECT_TRUE(pet.ignore_cursor_events);
    EXPECT_TRUE(pet.transparent);
    EXPECT_TRUE(pet.always_on_top);
    EXPECT_FALSE(pet.focusable);
    EXPECT_TRUE(pet.skip_taskbar);
    EXPECT_EQ(pet.size, (PhysicalSize{408, 632}));
    // The stage point 40 px in from the work area's corner; the window is the stage offset up-left.
    EXPECT_EQ(program.stored_position(), (Json{{"x", 1588}, {"y", 708}}));
    // The saved point is the stage's corner, not the window's: 1920 - 292 - 40 = 1588 and 1040 -
    // 292 - 40 = 708. The window's corner follows as (1588 - 116, 708 - 340).
    EXPECT_EQ(pet.position, (PhysicalPosition{1472, 368}));
    // Input only over the stage and the band above it.
    ASSERT_TRUE(pet.input_region);
    // The region starts 88 px above the stage, at 340 - 88 = 252, and is 88 + 292 = 380 high; the
    // 116 px left of the stage take no input.
    EXPECT_EQ(*pet.input_region, (std::vector<PhysicalRect>{{{116, 252}, {292, 380}}}));
}

TEST(PetWindowCreation, ASavedPointOnAGoneMonitorStandsOnTheNearestAndStaysSaved) {
    PetProgram program(std::string(kOnePet) + R"(,"petPosition":{"x":5000,"y":300}})");
    // At the monitor's right edge, at the same height; the place is still the user's.
    EXPECT_EQ(program.pet().position, (PhysicalPosition{1920 - 292 - 116, 300 - 340}));
    // Only the window is moved onto the remaining monitor. Writing the stage's 1628 back here
    // would overwrite the x of 5000 that records the user's place.
    EXPECT_EQ(program.stored_position(), (Json{{"x", 5000}, {"y", 300}}));
}

TEST(PetWindowCreation, ASecondMonitorOfAnotherScaleKeepsItsPointAndScalesTheOffsets) {
    const auto two_monitors = [](shell::headless::HeadlessBackend& desktop) {
        desktop.set_monitors({shell::Monitor{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0},
                              shell::Monitor{"right", {{1920, 0}, {3840, 2160}}, {{1920, 0}, {3840, 2080}}, 2.0}});
    };
    PetProgram program(std::string(kOnePet) + R"(,"petPosition":{"x":3000,"y":900}})", two_monitors);
    // The point lies on the right monitor, which spans x 1920 to 5760, and the doubled stage of
    // 584 px fits there, so nothing is pulled in.
    EXPECT_EQ(program.stored_position(), (Json{{"x", 3000}, {"y", 900}}));
    // At scale 2 the stage sits 232 x 680 physical pixels into the window.
    EXPECT_EQ(program.pet().position, (PhysicalPosition{3000 - 232, 900 - 680}));
}

// ---- presentation -----------------------------------------------------------------

TEST(PetPresentation, TheRenderersProgressDecidesHiddenClickThroughOrInteractive) {
    PetProgram program;
    EXPECT_EQ(program.report("target"), "applied");
    EXPECT_FALSE(program.pet().visible);
    EXPECT_EQ(program.report("decoded"), "applied");
    EXPECT_TRUE(program.pet().visible);
    EXPECT_TRUE(program.pet().ignore_cursor_events) << "decoded only: shown, clicks pass through";
    EXPECT_FALSE(program.pet().focused) << "the pet never takes the focus";
    EXPECT_EQ(program.report("presented"), "applied");
    EXPECT_TRUE(program.pet().visible);
    EXPECT_FALSE(program.pet().ignore_cursor_events);

    // The user's switch and the Ask window both hold it hidden.
    program.ok("hide_pet");
    EXPECT_FALSE(program.pet().visible);
    // Hiding by the user is a saved setting, unlike the Ask window's hold below, which is a flag
    // in memory.
    EXPECT_EQ(program.stored()["petEnabled"], false);
    program.ok("toggle_pet");
    EXPECT_TRUE(program.pet().visible);
    auto app = program.app();
    app.run_on_main_thread([app] {
        // Raising the flag moves nothing by itself; the sync after it weighs the holders again.
        // Both run on the main thread, and settle() below makes sure they have run.
        app.try_state<core::AppState>()->desktop_overlay_flags.lock_ignoring_poison()->ask = true;
        (void)pet_window::sync_pet_window_visibility(app);
    });
    program.harness->settle();
    EXPECT_FALSE(program.pet().visible);
    EXPECT_EQ(program.ok("reassert_pet_window"), nullptr);
    EXPECT_FALSE(program.pet().visible) << "reasserting never overrides a holder";

    // A reload of the pet page forgets the frames and makes the window click-through again.
    ASSERT_TRUE(app.get_window("pet")->reload());
    program.harness->settle();
    EXPECT_TRUE(program.pet().ignore_cursor_events);
    auto state = program.ok("get_pet_display_state", {{"petId", "p1"}, {"assetStateId", "0000abcd"}});
    // The reload must drop the old reports, otherwise the window would go on taking clicks for a
    // page that has drawn nothing yet.
    EXPECT_EQ(state["rendererPresentationStage"], "none");
    EXPECT_EQ(state["rendererHasPresentedFrame"], false);
}

TEST(PetPresentation, WithoutAnyPetTheWindowStaysHidden) {
    // activePetId names a pet, but the settings hold no pets, so the renderer's reports alone must
    // not bring the window up.
    PetProgram program(R"({"activePetId":"p1","localeInitialized":true})");
    program.report("target");
    program.report("presented");
    EXPECT_FALSE(program.pet().visible);
    EXPECT_EQ(program.ok("get_pet_display_state", {{"petId", "p1"}, {"assetStateId", "0000abcd"}})["shouldShow"], false);
}

// The page has nothing to do without a pet or an account: it waits for the first of them,
// whichever way it comes, and a start with one loads it as usual.
TEST(PetPage, WaitsWhileThereIsNoPetOrAccountAndLoadsWhenOneAppears) {
    const std::string none = R"({"localeInitialized":true})";
    const Json pet = {
        {"id", "__new-pet-draft-1"}, {"name", "Pip"}, {"source", "user"}, {"sourcePhotoPaths", Json::array()}};
    struct Case {
        const char* name;
        std::function<void(PetProgram&)> arrive;
    };
    const Case cases[] = {
        {"a local pet saved",
         [&](PetProgram& p) {
             p.ok("save_pet_profile", {{"profile", pet}});
         }},
        {"an account signed in",
         [](PetProgram& p) {
             p.ok("get_user_pet_cache", {{"uid", "u1"}});
         }},
    };
    for (const auto& c : cases) {
        // A fresh program for each case, since a pet or an account left from the case before would
        // already have ended the wait.
        PetProgram program(none);
        EXPECT_TRUE(program.pet().page_waiting) << c.name;
        // Settings that bring no pet leave it waiting.
        program.ok("complete_onboarding");
        program.harness->settle();
        EXPECT_TRUE(program.pet().page_waiting) << c.name;
        c.arrive(program);
        program.harness->settle();
        EXPECT_FALSE(program.pet().page_waiting) << c.name;
        EXPECT_FALSE(program.pet().visible) << c.name << ": the window shows only once the page drew the pet";
    }
    // The counterpart: with a pet in the settings at the start, the page is not left waiting at
    // all.
    PetProgram with_pet;
    EXPECT_FALSE(with_pet.pet().page_waiting);
}

// ---- renderer and input readiness --------------------------------------------------

TEST(PetRendererReadiness, ReportsAreCheckedAgainstTheActivePetAndTheTarget) {
    PetProgram program;
    EXPECT_EQ(program.report("decoded"), "missing_target");
    EXPECT_EQ(program.report("target", 5, "other"), "active_pet_mismatch");
    // Generation 5 is now the target. A lower one is stale, the same one with the same ids is
    // accepted again, and the same one with another asset conflicts, so a generation can stand for
    // only one asset state.
    EXPECT_EQ(program.report("target", 5), "applied");
    EXPECT_EQ(program.report("target", 4), "stale_generation");
    EXPECT_EQ(program.report("target", 5), "applied");
    EXPECT_EQ(program.report("target", 5, "p1", "0000abce"), "conflicting_identity");
    // A frame counts only for the current target, so a report for a generation not yet announced
    // is refused too.
    EXPECT_EQ(program.report("presented", 6), "target_mismatch");
    EXPECT_EQ(program.report("presented", 5), "applied");
    // A newer target drops the frames unless the page keeps the presented one.
    EXPECT_EQ(program.report("target", 6), "applied");
    EXPECT_FALSE(program.pet().visible);
    auto kept = program.ok("set_pet_renderer_ready", {{"petId", " p1 "}, {"assetStateId", "0000abcd"}, {"generation", 7},
                                                      {"ready", false}, {"preservePresentedFrame", false}}, "pet");
    EXPECT_EQ(kept, "applied") << "no stage with ready false is a target; the id is trimmed";

    struct Refusal {
        Json args;
        const char* window;
        const char* error;
    };
    const Json good = {{"petId", "p1"}, {"assetStateId", "0000abcd"}, {"generation", 1}, {"ready", true}};
    // Each request built with this differs from the good one in a single key, so the error can
    // only come from that key.
    auto with = [&good](const char* key, Json value) {
        Json out = good;
        out[key] = std::move(value);
        return out;
    };
    const Refusal refusals[] = {
        {good, "main", "pet renderer readiness can only be reported by the pet window"},
        {with("generation", 0), "pet", "pet renderer generation must be positive"},
        {with("petId", "   "), "pet", "pet renderer petId cannot be empty"},
        {with("assetStateId", "0000ABCD"), "pet", "pet renderer assetStateId must be an 8-character lowercase hex token"},
        {with("assetStateId", "0000abc"), "pet", "pet renderer assetStateId must be an 8-character lowercase hex token"},
        {with("assetStateId", "0000abcde"), "pet", "pet renderer assetStateId must be an 8-character lowercase hex token"},
    };
    // Generation 1 is by now far behind the target of 7, yet the errors name the window or the
    // arguments: these are checked before the renderer's state.
    for (const auto& r : refusals) EXPECT_EQ(program.err("set_pet_renderer_ready", r.args, r.window), r.error) << r.args.dump();
    EXPECT_EQ(program.err("set_pet_input_ready", {{"ready", true}}),
              "pet input readiness can only be reported by the pet window");
    EXPECT_EQ(program.ok("set_pet_input_ready", {{"ready", true}}, "pet"), nullptr);
}

// ---- input region and hints ---------------------------------------------------------

TEST(PetHintRegions, ClipTheCompactRegionAndBadListsChangeNothing) {
    PetProgram program;
    const auto region = [&] { return *program.pet().input_region; };
    // A hint that reaches outside the compact rectangle is cut to it; one wholly outside adds nothing.
    program.ok("set_pet_hint_input_regions",
               {{"regions", Json::parse(R"([{"x":100,"y":300,"width":100,"height":100},[0,0,10,10]])")}}, "pet");
    // 100 to 200 across, cut at the compact region's left edge of 116, leaves 84 px; 300 to 400
    // down lies inside 252 to 632 and stays whole. The second hint, given as a four-number array,
    // ends at 10 and falls away.
    EXPECT_EQ(region(), (std::vector<PhysicalRect>{{{116, 300}, {84, 100}}}));
    program.ok("set_pet_hint_input_regions", {{"regions", Json::array()}}, "pet");
    EXPECT_TRUE(region().empty()) << "an empty list: no input anywhere";

    struct Bad {
        const char* name;
        Json regions;
    };
    Json many = Json::array();
    for (int i = 0; i < 33; ++i) many.push_back({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    const Bad bad[] = {
        {"too_many", many},
        {"zero_width", Json::parse(R"([{"x":0,"y":0,"width":0,"height":1}])")},
        {"negative_height", Json::parse(R"([{"x":0,"y":0,"width":1,"height":-1}])")},
        {"too_far", Json::parse(R"([{"x":16384.5,"y":0,"width":1,"height":1}])")},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(program.err("set_pet_hint_input_regions", {{"regions", b.regions}}, "pet"), "invalid hint input regions")
            << b.name;
    }
    EXPECT_TRUE(region().empty()) << "refused lists leave the stored hints";
    // -16384 as an edge and 16384 as a width are still accepted, while 16384.5 above was refused,
    // so the limit itself is allowed.
    program.ok("set_pet_hint_input_regions", {{"regions", Json::parse(R"([{"x":-16384,"y":0,"width":16384,"height":1}])")}},
               "pet");
    EXPECT_EQ(program.err("set_pet_hint_input_regions", {{"regions", nullptr}}), "hint input regions require the pet window");
    // Null and an empty list mean different things: null drops the hints and restores the whole
    // compact region, while an empty list leaves the window without input.
    program.ok("set_pet_hint_input_regions", {{"regions", nullptr}}, "pet");
    EXPECT_EQ(region(), (std::vector<PhysicalRect>{{{116, 252}, {292, 380}}})) << "null: the plain compact region";
}

TEST(PetHintRegions, AMissingRegionIsRepairedOnceTheMenuIsClosed) {
    PetProgram program;
    auto app = program.app();
    // Starts as a failure, so a task that was not run is caught by the assertion and not mistaken
    // for a result.
    base::Result<bool> repaired = base::fail("not run");
    app.run_on_main_thread([app, &repaired] {
        (void)app.get_window("pet")->set_input_region(std::nullopt);
        repaired = pet_window::verify_pet_input_region(app);
    });
    // The task writes to a local through a reference, so it has to finish before the value is read
    // and before the test returns.
    program.harness->settle();
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(*repaired);
    EXPECT_EQ(*program.pet().input_region, (std::vector<PhysicalRect>{{{116, 252}, {292, 380}}}));
    app.run_on_main_thread([app, &repaired] { repaired = pet_window::verify_pet_input_region(app); });
    program.harness->settle();
    EXPECT_FALSE(*repaired) << "a region that matches is left alone";
}

// ---- composition -----------------------------------------------------------------------

TEST(PetComposition, RepairsAreCountedAndAnUnchangedClickThroughIsSkipped) {
    PetProgram program;
    EXPECT_EQ(program.err("get_windows_pet_composition"), "composition diagnostics require pet window");
    auto first = program.ok("get_windows_pet_composition", Json::object(), "pet");
    EXPECT_EQ(first.size(), 12u);
    // Repairs have already been counted by the first query, so the later checks compare with this
    // number and do not assume a fixed one.
    EXPECT_GE(first["repairSequence"].get<int>(), 1);
    EXPECT_TRUE(first["hresult"].is_null());
    EXPECT_EQ(first["layered"], true);
    EXPECT_EQ(first["ignoresCursor"], true);
    EXPECT_EQ(first["regionKind"], 2);
    EXPECT_EQ(first["visible"], false);
    auto app = program.app();
    app.run_on_main_thread([app] {
        // Click-through is already on, so neither call has anything to change and the counter
        // stands still. The "show" repair further down is counted even though click-through is the
        // same.
        pet_window::repair_pet_window_composition(app, "cursor");
        pet_window::repair_pet_window_composition(app, "cursor");
    });
    program.harness->settle();
    auto second = program.ok("get_windows_pet_composition", Json::object(), "pet");
    EXPECT_EQ(second["repairSequence"], first["repairSequence"]) << "nothing changed since the last repair";
    app.run_on_main_thread([app] { pet_window::repair_pet_window_composition(app, "show"); });
    program.harness->settle();
    auto third = program.ok("get_windows_pet_composition", Json::object(), "pet");
    EXPECT_EQ(third["repairSequence"], first["repairSequence"].get<int>() + 1);
    EXPECT_EQ(third["reason"], "show");
    EXPECT_EQ(third["redrawRequested"], true);
}

// ---- display state ---------------------------------------------------------------------

TEST(PetDisplayState, TellsWhyThePetIsOrIsNotOnScreen) {
    PetProgram program;
    const Json ask = {{"petId", "p1"}, {"assetStateId", "0000abcd"}};
    auto state = program.ok("get_pet_display_state", ask);
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    // The comparison covers the order of the keys as well as their names, so adding, dropping or
    // moving a field breaks it.
    EXPECT_EQ(keys, (std::vector<std::string>{"moveInSuppressed", "petEnabled", "hasAvailablePet", "rendererReady",
                                              "rendererDecoded", "rendererHasPresentedFrame", "rendererPresentationStage",
                                              "displayRecoveryActive", "wellnessGate", "shouldShow", "windowExists",
                                              "windowLogicallyVisible", "windowDwmCloaked", "windowReachable",
                                              "monitorCount"}));
    EXPECT_EQ(state["shouldShow"], false);
    EXPECT_EQ(state["windowReachable"], true);
    EXPECT_EQ(state["windowDwmCloaked"], false);
    EXPECT_EQ(state["monitorCount"], 1);

    program.report("target");
    program.report("decoded");
    state = program.ok("get_pet_display_state", ask);
    EXPECT_EQ(state["rendererPresentationStage"], "decoded");
    EXPECT_EQ(state["rendererDecoded"], true);
    EXPECT_EQ(state["rendererReady"], false);
    program.report("presented");
    state = program.ok("get_pet_display_state", ask);
    EXPECT_EQ(state["shouldShow"], true);
    EXPECT_EQ(state["windowLogicallyVisible"], true);
    // Another asset state of the active pet is not what was drawn.
    state = program.ok("get_pet_display_state", {{"petId", "p1"}, {"assetStateId", "0000ffff"}});
    // The stage is told for the asset that was asked about, so it falls back to none;
    // rendererHasPresentedFrame tells whether the page has drawn a frame at all, and stays true.
    EXPECT_EQ(state["rendererPresentationStage"], "none");
    EXPECT_EQ(state["rendererHasPresentedFrame"], true);

    // Dragged off every work area: not reachable.
    program.harness->desktop().user_move("pet", PhysicalPosition{-5000, -5000});
    program.harness->settle();
    EXPECT_EQ(program.ok("get_pet_display_state", ask)["windowReachable"], false);
    EXPECT_EQ(program.err("get_pet_display_state", {{"petId", "p1"}, {"assetStateId", "XYZ"}}),
              "pet renderer assetStateId must be an 8-character lowercase hex token");
}

// ---- moves, scale and drag ------------------------------------------------------------

TEST(PetPosition, ABurstOfMovesIsSavedOnce250msAfterTheLast) {
    PetProgram program;
    // Moves are saved only while the pet is shown, so the first frame has to be drawn before the
    // burst.
    program.draw_first_frame();
    for (int i = 0; i < 10; ++i) {
        program.harness->desktop().user_move("pet", PhysicalPosition{1000 + i, 300});
        program.harness->settle();
        program.harness->advance(10ms);
    }
    // The loop has already let 10 ms pass after the last move, so 239 ms more makes 249, one short
    // of the delay. Each move starts the delay again: counted from the first one, it would have
    // run out by now.
    program.harness->advance(239ms);
    EXPECT_EQ(program.stored_position(), (Json{{"x", 1588}, {"y", 708}})) << "not yet";
    program.harness->advance(1ms);
    EXPECT_EQ(program.stored_position(), (Json{{"x", 1009 + 116}, {"y", 300 + 340}}));
}

TEST(PetPosition, OnlyWhereTheShownPetStandsIsSaved) {
    PetProgram program;
    program.draw_first_frame();
    const auto place = program.pet().position;
    const Json saved = program.stored_position();
    // Sends a move event for (0, 0) while the window stays put, then waits 300 ms. That is longer
    // than the 250 ms save delay, so a wrongly accepted point would be in the file by then.
    auto report_origin_and_wait = [&program] {
        program.harness->desktop().report_stale_move("pet", PhysicalPosition{0, 0});
        program.harness->settle();
        program.harness->advance(300ms);
    };

    // Shown, reported at the screen's origin while it stayed where it was.
    report_origin_and_wait();
    EXPECT_EQ(program.stored_position(), saved);

    // Hidden by the user and back.
    program.ok("hide_pet");
    report_origin_and_wait();
    EXPECT_EQ(program.stored_position(), saved);
    program.ok("show_pet");
    EXPECT_TRUE(program.pet().visible);
    EXPECT_EQ(program.pet().position, place);

    // Away exploring and back.
    const std::string away = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    program.ok("begin_pet_skill_away", {{"requestId", away}, {"awayDurationSec", 60}}, "pet");
    EXPECT_FALSE(program.pet().visible);
    report_origin_and_wait();
    EXPECT_EQ(program.stored_position(), saved);
    program.ok("restore_pet_after_skill_away", {{"requestId", away}}, "pet");
    EXPECT_TRUE(program.pet().visible);
    EXPECT_EQ(program.pet().position, place);
    EXPECT_EQ(program.stored_position(), saved);

    // The next start puts the pet where it stood.
    PetProgram again(program.stored().dump());
    // The saved settings were fed to a second program, which proves the round trip: stage point to
    // file, and file back to window corner.
    EXPECT_EQ(again.pet().position, place);
}

TEST(PetScale, AGrownPetStaysOnTheWorkAreaAndShrinksBackToItsFrame) {
    PetProgram program;
    program.draw_first_frame();
    const auto start = program.pet();
    const Json saved = program.stored_position();
    // At 1.5 the stage, kept centred, would end 33 px past the work area's right and
    // bottom edges; at 1.8 the window is taller than the work area, the stage and the
    // 88 px above it stay on it. The window is pulled in, but the place saved is the
    // stage centre the user gave, (1588 + 146, 708 + 146), at the new size.
    const std::pair<double, Json> grown[] = {{1.5, Json{{"x", 1734 - 219}, {"y", 854 - 219}}},
                                             {1.8, Json{{"x", 1262 + 209}, {"y", -21 + 612}}}};
    // The expected pairs come from rounding the window's corner first. At 1.8 the corner before
    // any pulling is 1734 - 471.6 = 1262.4, rounded to 1262, and the rounded stage offset of 209
    // makes it 1471. For y, 854 - 874.8 rounds to -21, and adding 612 gives 591.
    for (const auto& [scale, stage] : grown) {
        SCOPED_TRACE(scale);
        program.ok("set_pet_scale", {{"scale", scale}});
        const auto pet = program.pet();
        EXPECT_LE(pet.position.x + static_cast<int>(pet.size.width), 1920);
        EXPECT_LE(pet.position.y + static_cast<int>(pet.size.height), 1040);
        EXPECT_EQ(program.stored_position(), stage);
        // Going back to 1 within the loop makes each size start from the same frame, and shows
        // that being pulled in leaves no trace.
        program.ok("set_pet_scale", {{"scale", 1.0}});
        EXPECT_EQ(program.pet().position, start.position);
        EXPECT_EQ(program.pet().size, start.size);
        EXPECT_EQ(program.stored_position(), saved);
    }
}

TEST(PetScale, IsClampedSavedAndResizesAroundTheStageCentre) {
    PetProgram program;
    auto answer = program.ok("set_pet_scale", {{"scale", 2.5}});
    EXPECT_EQ(answer["settings"]["petScale"], 1.8);
    // 2.5 is held to 1.8, which makes the window 408 x 1.8 = 734.4 by 632 x 1.8 = 1137.6, rounded
    // to whole pixels.
    EXPECT_EQ(program.pet().size, (PhysicalSize{734, 1138}));
    program.ok("set_pet_scale", {{"scale", 0.1}});
    EXPECT_EQ(program.stored()["petScale"], 0.25);
    program.ok("set_pet_scale", {{"scale", 0.5}});
    EXPECT_EQ(program.pet().size, (PhysicalSize{292, 316}));
    // The stage centre (1588 + 146, 708 + 146) did not move: the stage is 146 square now.
    EXPECT_EQ(program.stored_position(), (Json{{"x", 1588 + 73}, {"y", 708 + 73}}));
    // At 0.5 the stage starts 73 px in and 170 px down. The compact region stays 292 px wide, so
    // it begins at 73 - 73 = 0, and runs from 170 - 88 = 82 over 88 + 146 = 234 px to the window's
    // bottom.
    EXPECT_EQ(*program.pet().input_region, (std::vector<PhysicalRect>{{{0, 82}, {292, 234}}}));
}

TEST(PetDrag, FollowsThePointerAndSavesTheEndPoint) {
    PetProgram program;
    const auto start = program.pet().position;
    program.pointer(PhysicalPosition{1600, 800}, true);
    EXPECT_EQ(program.ok("begin_pet_window_drag"), 1);
    EXPECT_EQ(program.err("begin_pet_window_drag"), "pet window is already being dragged or updated");
    // A scale change while dragging is saved at once and applied after the release.
    program.ok("set_pet_scale", {{"scale", 1.5}});
    // The scale is saved but the frame keeps its size, so the drag goes on with the stage where
    // the pointer took hold of it.
    EXPECT_EQ(program.pet().size, (PhysicalSize{408, 632}));

    program.pointer(PhysicalPosition{1500, 700}, true);
    program.harness->advance(16ms);
    EXPECT_EQ(program.pet().position, (PhysicalPosition{start.x - 100, start.y - 100}));
    program.pointer(PhysicalPosition{1400, 650}, false);
    // One tick sees the button up, and the final point is saved within the same 16 ms. The 250 ms
    // delay that applies to a burst of moves does not hold up a drag's end.
    program.harness->advance(16ms);
    // Released at (-200, -150) from the start; the stage point was saved, then the window
    // grew to scale 1.5 around the stage centre and that point was saved in turn.
    EXPECT_EQ(program.pet().size, (PhysicalSize{612, 948}));
    const auto stage_centre_x = start.x - 200 + 116 + 146;
    const auto stage_centre_y = start.y - 150 + 340 + 146;
    // The centre is (1534, 704), so the saved point is (1315, 485). The grown stage ends at 1753
    // and 923, inside the work area, and nothing is pulled in.
    EXPECT_EQ(program.stored_position(), (Json{{"x", stage_centre_x - 219}, {"y", stage_centre_y - 219}}));
    EXPECT_EQ(program.ok("begin_pet_window_drag"), 3) << "ids count refused calls too";
}

// The page asks for the drag only after the pointer moved a few pixels, and the call
// crosses a busy machine meanwhile: the window moves by how far the pointer went from
// the press, so the point grabbed stays under the pointer.
TEST(PetDrag, KeepsThePointGrabbedUnderThePointerFromThePress) {
    PetProgram program;
    const auto start = program.pet().position;
    const auto size = program.pet().size;
    const Json press = {{"x", start.x + 200}, {"y", start.y + 400}};
    // Admitted 60 px later than the press.
    program.pointer(PhysicalPosition{start.x + 260, start.y + 400}, true);
    program.ok("begin_pet_window_drag", {{"pressedAt", press}});
    program.harness->advance(16ms);
    // The press was 200 px into the window and the pointer is now at 260, so the first tick moves
    // the window by the missing 60 px.
    EXPECT_EQ(program.pet().position, (PhysicalPosition{start.x + 60, start.y})) << "caught up with the pointer";
    program.pointer(PhysicalPosition{start.x + 100, start.y + 300}, false);
    program.harness->advance(16ms);
    // Measured from the press again: 100 - 200 = -100 and 300 - 400 = -100. Measured from where
    // the drag was admitted, x would come out as -160.
    EXPECT_EQ(program.pet().position, (PhysicalPosition{start.x - 100, start.y - 100}));

    // A press the window does not hold (a page that lies, or a window moved since) is
    // no anchor: the drag starts from the pointer.
    const auto now = program.pet().position;
    // The two presses lie just outside: one column left of the window, and the first row below it,
    // since the bottom edge is exclusive. Taken as anchors they would shift the window, the first
    // by (51, 40).
    for (const Json& elsewhere : {Json{{"x", now.x - 1}, {"y", now.y + 10}},
                                  Json{{"x", now.x + 10}, {"y", now.y + static_cast<int>(size.height)}}}) {
        program.pointer(PhysicalPosition{now.x + 50, now.y + 50}, true);
        program.ok("begin_pet_window_drag", {{"pressedAt", elsewhere}});
        // The release ends the drag without moving the pointer, so the next pass can begin one and
        // the window should stand where it was.
        program.pointer(PhysicalPosition{now.x + 50, now.y + 50}, false);
        program.harness->advance(16ms);
        EXPECT_EQ(program.pet().position, now) << elsewhere.dump();
    }
    // A malformed press point is refused outright, unlike a well-formed one outside the window,
    // which is only ignored.
    for (const Json& bad : {Json{{"x", 1}}, Json{{"x", "1"}, {"y", 2}}, Json::array({1, 2})}) {
        EXPECT_EQ(program.err("begin_pet_window_drag", {{"pressedAt", bad}}),
                  "invalid args `pressedAt` for command `begin_pet_window_drag`: expected a press point {x, y}")
            << bad.dump();
    }
}

TEST(PetDrag, ACancelledDragStopsMovingTheWindowAtOnce) {
    PetProgram program;
    const auto start = program.pet().position;
    program.pointer(PhysicalPosition{1600, 800}, true);
    const auto id = program.ok("begin_pet_window_drag");
    // A wrong id, or none, leaves the drag running, as the true answer for the right id shows
    // afterwards. The caller therefore has to keep the id it was given.
    EXPECT_EQ(program.ok("cancel_pet_window_drag", {{"admissionId", 99}}), false);
    EXPECT_EQ(program.ok("cancel_pet_window_drag"), false);
    EXPECT_EQ(program.ok("cancel_pet_window_drag", {{"admissionId", id}}), true);
    // The button stays down while the pointer travels, so only the cancellation can keep the
    // window still.
    program.pointer(PhysicalPosition{1000, 400}, true);
    program.harness->advance(50ms);
    EXPECT_EQ(program.pet().position, start);
    EXPECT_EQ(program.ok("cancel_pet_window_drag", {{"admissionId", id}}), false);
}

TEST(PetDrag, SwappedButtonsDragWithTheRightButtonAndTheDeadlineEndsAHeldDrag) {
    PetProgram program;
    const auto start = program.pet().position;
    program.pointer(PhysicalPosition{1600, 800}, true, /*swapped=*/true);
    program.ok("begin_pet_window_drag");
    program.pointer(PhysicalPosition{1580, 790}, true, true);
    program.harness->advance(16ms);
    EXPECT_EQ(program.pet().position, (PhysicalPosition{start.x - 20, start.y - 10}));
    // Held for more than 30 s: the drag ends where the pointer is then.
    program.harness->advance(30'000ms);
    // The drag ended during the 30 s wait, with the pointer at (1580, 790). This later position
    // must not count, so the saved point keeps the offset of (-20, -10).
    program.pointer(PhysicalPosition{1590, 795}, true, true);
    program.harness->advance(20ms);
    EXPECT_EQ(program.stored_position(), (Json{{"x", start.x - 20 + 116}, {"y", start.y - 10 + 340}}));
}

TEST(PetDrag, IsRefusedWhileADisplayRecoveryWaitsForTheDisplayToSettle) {
    PetProgram program;
    auto app = program.app();
    app.run_on_main_thread([app] { pet_window::request_surface_refresh(app, "display_change"); });
    program.harness->settle();
    program.pointer(PhysicalPosition{1600, 800}, true);
    EXPECT_EQ(program.err("begin_pet_window_drag"), "pet display recovery is in progress");
    // The refused call does not shorten or extend the wait: 749 ms is still too early, and one
    // more millisecond completes the 750.
    program.harness->advance(749ms);
    EXPECT_EQ(program.err("begin_pet_window_drag"), "pet display recovery is in progress");
    // The recovery lowers the flag before its attempt claims the window, and gives it back.
    program.harness->advance(1ms);
    program.harness->settle();
    EXPECT_FALSE((*program.state().display_recovery.lock())->recovering);
    EXPECT_EQ(program.ok("begin_pet_window_drag"), 3);
}

TEST(PetGeometryClaim, FollowsTheDragsRuleAndTheReleaseServesWhatWaited) {
    PetProgram program;
    auto app = program.app();
    // Runs a step on the main thread and turns its status into text. The lambda refers to locals
    // of this call, so settle() has to run it before the function returns.
    const auto on_main = [&](std::function<base::Status()> step) {
        base::Status done;
        app.run_on_main_thread([&] { done = step(); });
        program.harness->settle();
        return done.has_value() ? std::string("ok") : done.error();
    };
    const auto claim = [&] { return on_main([&] { return pet_window::claim_pet_geometry(app); }); };
    (*program.state().display_recovery.lock())->recovering = true;
    // The temporary guard in the line above is gone when its statement ends, so the claim can take
    // the lock itself.
    EXPECT_EQ(claim(), "pet display recovery is in progress");
    (*program.state().display_recovery.lock())->recovering = false;
    EXPECT_EQ(claim(), "ok");
    EXPECT_EQ(claim(), "pet window is already being dragged or updated");
    // A claim also keeps a drag out, with the same message that a second claim gets.
    EXPECT_EQ(program.err("begin_pet_window_drag"), "pet window is already being dragged or updated");
    // A scale change while the window is claimed waits for the release, which applies it.
    program.ok("set_pet_scale", {{"scale", 0.5}});
    EXPECT_EQ(program.pet().size, (PhysicalSize{408, 632}));
    EXPECT_EQ(on_main([&] { return pet_window::release_pet_geometry(app); }), "ok");
    EXPECT_EQ(program.pet().size, (PhysicalSize{292, 316}));
    EXPECT_EQ(claim(), "ok") << "the release let go of the window";
}

// ---- deferred updates and display recovery requests -----------------------------------

TEST(PetDeferredUpdates, BackOffWhileTheWindowIsBusyAndApplyOnceItIsFree) {
    PetProgram program;
    auto& state = program.state();
    (*state.geometry.lock())->phase = pet_window::PetGeometryPhase::Updating;  // another owner holds it
    program.ok("set_pet_scale", {{"scale", 0.5}});
    EXPECT_EQ(program.pet().size, (PhysicalSize{408, 632})) << "pending while the window is held";
    auto app = program.app();
    app.run_on_main_thread([app] { pet_window::start_deferred_pet_updates(app, true); });
    program.harness->settle();
    program.harness->advance(300ms);  // looks at 0, 100, 300: still busy
    (*state.geometry.lock())->phase = pet_window::PetGeometryPhase::Idle;
    // The waits double, 100, 200, 400, and are not cut short when the window becomes free. At 600
    // ms the scale is therefore still pending although the phase has been idle for 300 ms.
    program.harness->advance(300ms);  // the 400 ms look finds it free at 700
    EXPECT_EQ(program.pet().size, (PhysicalSize{408, 632}));
    program.harness->advance(100ms);
    EXPECT_EQ(program.pet().size, (PhysicalSize{292, 316}));
    program.harness->advance(100ms);
    EXPECT_FALSE(state.deferred_update_running.load()) << "the task ends once nothing is left";
}

TEST(PetDisplayRecoveryRequests, AScaleChangeAndADragEndAskForARecovery) {
    PetProgram program;
    std::vector<std::pair<std::string, std::uint64_t>> requests;
    // The replacement starter only records what it was asked for. No recovery runs or completes,
    // so the reasons and sequence numbers can be checked on their own.
    auto& state = program.state();
    *state.display_recovery_starter.lock_ignoring_poison() =
        [&requests](const shell::App&, const std::string& reason, std::uint64_t sequence) {
            requests.emplace_back(reason, sequence);
        };
    shell::WindowEvent scale;
    scale.kind = shell::WindowEventKind::ScaleChanged;
    scale.scale_factor = 2;
    auto app = program.app();
    app.run_on_main_thread([app, scale] { pet_window::on_pet_window_event(app, scale); });
    program.harness->settle();
    // That recovery never completed (nothing ran it), so the end of a drag asks again.
    program.pointer(PhysicalPosition{1600, 800}, true);
    program.ok("begin_pet_window_drag");
    program.pointer(PhysicalPosition{1600, 800}, false);
    program.harness->advance(20ms);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (std::pair<std::string, std::uint64_t>{"dpi_changed", 1}));
    EXPECT_EQ(requests[1], (std::pair<std::string, std::uint64_t>{"drag_released", 2}));
    EXPECT_EQ(state.latest_requested_display_change.load(), 2u);
}

}  // namespace

namespace {

// ---- bootstrap recovery ---------------------------------------------------------------

TEST(PetBootstrapRecovery, OneTicketNotBeforeFifteenSecondsRedeemedWithinFive) {
    PetProgram program;
    const Json ask = {{"accountKey", "anonymous"}, {"petId", "p1"}, {"assetStateId", "0000abcd"}};
    EXPECT_EQ(program.err("prepare_pet_bootstrap_recovery", ask, "ask"), "Only Main can recover Pet bootstrap");
    program.harness->advance(std::chrono::milliseconds(10'200));
    // The earliest ticket comes 15 s after the start: at 10.2 s the answer names the remaining
    // 15000 - 10200 = 4800 ms.
    EXPECT_EQ(program.ok("prepare_pet_bootstrap_recovery", ask), (Json{{"status", "deferred"}, {"retryAfterMs", 4800}}));
    program.harness->advance(std::chrono::milliseconds(4'800));
    EXPECT_EQ(program.ok("prepare_pet_bootstrap_recovery", ask), (Json{{"status", "ready"}, {"ticket", 1}}));
    // Asking again issues a new ticket and voids the one before, so the caller must redeem the
    // latest one.
    EXPECT_EQ(program.ok("prepare_pet_bootstrap_recovery", ask), (Json{{"status", "ready"}, {"ticket", 2}}));
    Json redeem = ask;
    redeem["ticket"] = 1;
    EXPECT_EQ(program.ok("recover_pet_bootstrap", redeem), false) << "a newer ticket replaced it";
    redeem["ticket"] = 2;
    Json other_account = redeem;
    // A ticket is bound to the account it was asked for; the number alone is not enough.
    other_account["accountKey"] = "account:u1";
    EXPECT_EQ(program.ok("recover_pet_bootstrap", other_account), false);
    // 5.5 s is past the 5 s a ticket lives, and the refusal leaves the way open for a new one,
    // ticket 3.
    program.harness->advance(std::chrono::milliseconds(5'500));
    EXPECT_EQ(program.ok("recover_pet_bootstrap", redeem), false) << "too old";
    EXPECT_EQ(program.ok("prepare_pet_bootstrap_recovery", ask), (Json{{"status", "ready"}, {"ticket", 3}}));
    redeem["ticket"] = 3;
    const auto loads = program.pet().page_loads;
    EXPECT_EQ(program.ok("recover_pet_bootstrap", redeem), true);
    // The snapshot's load counter shows that the page was really reloaded once, and that true is
    // not just an answer.
    EXPECT_EQ(program.pet().page_loads, loads + 1);
    program.harness->advance(std::chrono::milliseconds(20'000));
    EXPECT_EQ(program.ok("prepare_pet_bootstrap_recovery", ask), (Json{{"status", "unavailable"}})) << "once per run";
}

TEST(PetBootstrapRecovery, APageThatStartedDrawingOrAChangedSettingGetsNoReload) {
    PetProgram program;
    const Json ask = {{"accountKey", "anonymous"}, {"petId", "p1"}, {"assetStateId", "0000abcd"}};
    program.harness->advance(std::chrono::milliseconds(15'000));
    auto ticket = program.ok("prepare_pet_bootstrap_recovery", ask);
    ASSERT_EQ(ticket["status"], "ready");
    // The setting changes between the ticket and its use. The ticket belongs to the state it was
    // issued in, so redeeming it answers false.
    program.ok("set_pet_scale", {{"scale", 1.2}});
    Json redeem = ask;
    redeem["ticket"] = ticket["ticket"];
    EXPECT_EQ(program.ok("recover_pet_bootstrap", redeem), false);
    // Once the page has reported a target it has started drawing, so no more tickets are given,
    // even though none was redeemed in this run.
    program.report("target");
    EXPECT_EQ(program.ok("prepare_pet_bootstrap_recovery", ask), (Json{{"status", "unavailable"}}));
}

}  // namespace
