/*
 * Checks the tray menu in two ways: two small conversions are called directly with tables of
 * values, and the rest runs a whole program on a simulated desktop and reads back what the tray
 * shows. TrayProgram stores a settings record, starts the program from it and then offers helpers
 * that act (change a setting, click an item, run a task on the main thread) and helpers that read
 * a fresh snapshot of the menu. The acting helpers let the program settle before they return,
 * because menu updates may still be queued. The last tests poison single locks to show how far one
 * failure spreads.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "assistant/ask_window.hpp"
#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "core/settings_changes.hpp"
#include "driver/harness.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using driver::Harness;
using driver::HarnessOptions;

// A program started from a stored settings record, so that no test depends on the
// language of the machine it runs on.
class TrayProgram {
public:
    // The record has to be on disk before harness_.start(), since the program reads it while
    // starting. `adjust` runs after the fixed values, so a test can override the locale, and
    // before normalize_settings, so what it writes is normalised like other settings.
    explicit TrayProgram(const std::function<void(core::Settings&)>& adjust = {}, bool autostart = false)
        : harness_(options(autostart)) {
        core::Settings settings = core::default_settings();
        settings.locale = "en";
        settings.locale_initialized = true;
        settings.launch_at_startup_migration_version = 1;
        if (adjust) adjust(settings);
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which GoogleTest
        // does not allow in a constructor. A failed write is recorded and the program starts all
        // the same.
        EXPECT_TRUE(core::persist_settings(core::normalize_settings(std::move(settings))).has_value());
        harness_.start();
    }

    Harness& harness() { return harness_; }
    // Dereferences without a check, as state() does, so both may be used only once the harness has
    // started.
    shell::App app() { return *harness_.app(); }
    core::AppState& state() { return *app().try_state<core::AppState>(); }

    // Settles first, so work queued by an earlier step is in the snapshot. Without a tray it
    // records a failure and returns an empty menu, which makes the callers report missing items
    // instead of reading an empty optional.
    std::vector<shell::TrayMenuItem> menu() {
        harness_.settle();
        auto tray = harness_.desktop().tray_snapshot();
        EXPECT_TRUE(tray.has_value());
        return tray ? tray->menu : std::vector<shell::TrayMenuItem>{};
    }
    // Top-level ids in menu order. The size items sit in the submenu of "pet_scale" and do not
    // appear here.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& item : menu()) out.push_back(item.id);
        return out;
    }
    // Searches the top level of a new snapshot on every call and returns a copy, so an item kept
    // by a test does not follow later changes.
    std::optional<shell::TrayMenuItem> item(const std::string& id) {
        for (const auto& entry : menu()) {
            if (entry.id == id) return entry;
        }
        return std::nullopt;
    }
    // A missing item yields a marker text that matches no expected label, so the comparison fails
    // and names the id.
    std::string text(const std::string& id) {
        auto found = item(id);
        return found ? found->text : "<missing " + id + ">";
    }
    // The percentages whose display size item carries a tick.
    std::vector<std::string> ticked() {
        std::vector<std::string> out;
        if (auto scale = item("pet_scale")) {
            for (const auto& size : scale->submenu) {
                // An item without a check state counts as unticked; whether it is a check item at
                // all is tested separately.
                if (size.checked.value_or(false)) out.push_back(size.id);
            }
        }
        return out;
    }

    // A failed ASSERT leaves this helper only. The calling test goes on, with the failure
    // recorded.
    void change(const std::function<void(core::Settings&)>& change) {
        ASSERT_TRUE(core::change_settings(app(), change).has_value());
        harness_.settle();
    }
    // The id goes to the desktop as it is, without a look at the menu, so a test can also send ids
    // that no item has.
    void click(const std::string& id) {
        harness_.desktop().tray_click(id);
        harness_.settle();
    }
    // Window calls made by a test go through here so that they run on the program's main thread;
    // their effects are in place on return.
    void on_main(std::function<void()> task) {
        app().run_on_main_thread(std::move(task));
        harness_.settle();
    }
    // A window that does not exist counts as not visible, so a false answer alone does not prove
    // that the window is there.
    bool visible(const std::string& label) {
        auto window = harness_.desktop().window_snapshot(label);
        return window && window->visible;
    }
    // Reads the settings held in the program's state, not the file on disk.
    double stored_scale() { return core::clone_settings(state()).value().pet_scale; }
    // One entry per delivery, in order and with repeats, so the size counts deliveries. The record
    // is not emptied between clicks: a test that clicks twice sees both results together.
    std::vector<std::string> receivers(const std::string& event) {
        std::vector<std::string> out;
        for (const auto& delivery : harness_.desktop().deliveries()) {
            if (delivery.event == event) out.push_back(delivery.window);
        }
        return out;
    }

private:
    // Static because it runs in the initializer list, before harness_ exists. The first argument
    // stands for the program name, so the flag has to come second.
    static HarnessOptions options(bool autostart) {
        HarnessOptions options;
        if (autostart) options.args = {"pembly-nook", "--autostart"};
        return options;
    }

    // Must stay declared before harness_: members are built in this order and destroyed in
    // reverse, so the temporary home is there before the program and outlives it.
    testing_support::TempHome home_;
    Harness harness_;
};

TEST(TrayScaleId, AcceptsOnlyTheOfferedSizesWrittenAsUnsignedNumbers) {
    struct Case {
        const char* id;
        std::optional<std::uint16_t> expected;
    };
    // The prefix has to match exactly, then one plus sign may come before the digits, and the
    // number must be one of the offered sizes. Two rows have twenty digits: the one with leading
    // zeros is 100 and accepted, the nines exceed 64 bits and are refused, so the length of the
    // text cannot decide.
    const Case cases[] = {
        {"pet_scale_25", 25},
        {"pet_scale_150", 150},
        {"pet_scale_180", 180},
        {"pet_scale_+150", 150},
        {"pet_scale_0150", 150},                  // leading zeros read as the same number
        {"pet_scale_00000000000000000100", 100},  // and never overflow
        {"pet_scale_30", std::nullopt},           // a number, but not an offered size
        {"pet_scale_0", std::nullopt},
        {"pet_scale_", std::nullopt},
        {"pet_scale_+", std::nullopt},
        {"pet_scale_++150", std::nullopt},
        {"pet_scale_-150", std::nullopt},
        {"pet_scale_ 150", std::nullopt},
        {"pet_scale_150 ", std::nullopt},
        {"pet_scale_150%", std::nullopt},
        {"pet_scale_1e2", std::nullopt},
        {"pet_scale_65686", std::nullopt},  // 150 after a 16-bit wrap-around
        {"pet_scale_99999999999999999999", std::nullopt},
        {"pet_scale150", std::nullopt},
        {"Pet_scale_150", std::nullopt},
        {"pet_scale", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes make a leading or trailing space visible in a failure message.
        EXPECT_EQ(app::parse_pet_scale_menu_id(c.id), c.expected) << '"' << c.id << '"';
    }
}

TEST(TrayScalePercent, LimitsRoundsAndFallsBackForNonFiniteScales) {
    struct Case {
        double scale;
        std::uint16_t expected;
    };
    // Finite scales are held between 0.25 and 1.8 and then rounded to a whole percentage: 2.5
    // becomes 180, 0.994 is 99.4 and gives 99, 0.996 is 99.6 and gives 100. The result is not
    // moved to an offered size, so 0.9 stays 90. Infinity gives 100 and not 180, so it has to be
    // caught before the limits apply.
    const Case cases[] = {
        {1.0, 100},
        {2.5, 180},
        {0.1, 25},
        {-3.0, 25},
        {0.9, 90},
        {1.8, 180},
        {0.25, 25},
        {0.994, 99},
        {0.996, 100},
        {std::numeric_limits<double>::quiet_NaN(), 100},
        {std::numeric_limits<double>::infinity(), 100},
        {-std::numeric_limits<double>::infinity(), 100},
    };
    for (const auto& c : cases) EXPECT_EQ(app::pet_scale_percent(c.scale), c.expected) << c.scale;
}

// Expected labels for one locale. `close_app` is the text of the "open_app" item while the main
// window is visible; `hide` and `show` are the two texts of "toggle_pet".
struct LanguageTexts {
    const char* locale;
    const char* close_app;
    const char* hide;
    const char* show;
    const char* scale_100;
    const char* scale_50;
    const char* quit;
};

// A pet of the computer's own, for the items that show, hide and size it.
void with_a_pet(core::Settings& s) {
    // Replaces the whole list with one default profile. The id is set in both places so that the
    // active pet names an entry of the list.
    s.pets = {pets::PetProfile{}};
    s.pets.front().id = "p1";
    s.active_pet_id = "p1";
}

const LanguageTexts kLanguages[] = {
    {"en", "Close Pemblynook", "Hide Pet", "Show Pet", "Display size 100%", "Display size 50%", "Exit"},
    {"ja", "アプリを閉じる", "ペットを非表示にする", "ペットを表示", "表示サイズ 100%", "表示サイズ 50%", "終了"},
    {"ko", "앱 닫기", "펫 숨기기", "펫 표시", "표시 크기 100%", "표시 크기 50%", "종료"},
    // Not released: the native texts fall back to English.
    {"es", "Close Pemblynook", "Hide Pet", "Show Pet", "Display size 100%", "Display size 50%", "Exit"},
};

TEST(TrayMenu, IsBuiltInTheStoredLanguageAndState) {
    for (const auto& language : kLanguages) {
        // A new program for each language, so these texts come from building the menu at start and
        // not from a later refresh. The callback runs inside the constructor, which makes
        // capturing `language` by reference fine.
        TrayProgram program([&](core::Settings& s) {
            with_a_pet(s);
            s.locale = language.locale;
            s.pet_scale = 0.5;
        });
        auto tray = program.harness().desktop().tray_snapshot();
        ASSERT_TRUE(tray.has_value());
        EXPECT_EQ(tray->id, "velmo-pane");
        EXPECT_EQ(tray->tooltip, "Pembly Nook");
        EXPECT_EQ(program.text("open_app"), language.close_app) << language.locale;
        // Every start shows the pet, whatever the stored flag says.
        EXPECT_EQ(program.text("toggle_pet"), language.hide) << language.locale;
        EXPECT_EQ(program.text("pet_scale"), language.scale_50) << language.locale;
        EXPECT_EQ(program.text("quit"), language.quit) << language.locale;
        EXPECT_EQ(program.ticked(), std::vector<std::string>{"pet_scale_50"}) << language.locale;
    }
}

TEST(TrayMenu, FollowsLanguageChanges) {
    // One program goes through all the languages, so here the texts must change in a menu that
    // already exists.
    TrayProgram program(with_a_pet);
    for (const auto& language : kLanguages) {
        program.change([&](core::Settings& s) {
            s.locale = language.locale;
            // Flipping the flag along with the language covers both pet texts. The program starts
            // with the pet enabled, so "en" and "ko" check the show text, "ja" and "es" the hide
            // text.
            s.pet_enabled = !s.pet_enabled;
        });
        EXPECT_EQ(program.text("open_app"), language.close_app) << language.locale;
        const bool enabled = core::clone_settings(program.state()).value().pet_enabled;
        EXPECT_EQ(program.text("toggle_pet"), enabled ? language.hide : language.show) << language.locale;
        EXPECT_EQ(program.text("pet_scale"), language.scale_100) << language.locale;
        EXPECT_EQ(program.text("quit"), language.quit) << language.locale;
    }
}


TEST(TrayMenu, OffersTheSevenDisplaySizesInOrder) {
    TrayProgram program(with_a_pet);
    auto scale = program.item("pet_scale");
    ASSERT_TRUE(scale.has_value());
    std::vector<std::string> ids;
    std::vector<std::string> texts;
    for (const auto& size : scale->submenu) {
        ids.push_back(size.id);
        texts.push_back(size.text);
        // A check item has a value here even when it is unticked; a plain item has none. The loop
        // further down uses the same difference to show that the other entries are plain.
        EXPECT_TRUE(size.checked.has_value()) << size.id << " is a check item";
        EXPECT_TRUE(size.enabled);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"pet_scale_25", "pet_scale_50", "pet_scale_75", "pet_scale_100",
                                             "pet_scale_125", "pet_scale_150", "pet_scale_180"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"25%", "50%", "75%", "100%", "125%", "150%", "180%"}));
    for (const auto& entry : program.menu()) {
        EXPECT_TRUE(entry.enabled) << entry.id;
        if (entry.id != "pet_scale") {
            EXPECT_FALSE(entry.checked.has_value()) << entry.id;
            EXPECT_TRUE(entry.submenu.empty()) << entry.id;
        }
    }
}

TEST(TrayMenu, PetItemsAreGreyedOutUntilThereIsAPetAndSayWhy) {
    TrayProgram program;
    // The arrow reads the optional without a check. That works because the pet items stay in the
    // menu without a pet and are merely disabled.
    EXPECT_FALSE(program.item("toggle_pet")->enabled);
    EXPECT_FALSE(program.item("pet_scale")->enabled);
    EXPECT_EQ(program.text("toggle_pet"), "Hide Pet (no pet yet)");
    EXPECT_EQ(program.text("pet_scale"), "Display size 100% (no pet yet)");
    EXPECT_TRUE(program.item("quit")->enabled);
    program.change(with_a_pet);
    EXPECT_TRUE(program.item("toggle_pet")->enabled);
    EXPECT_TRUE(program.item("pet_scale")->enabled);
    EXPECT_EQ(program.text("toggle_pet"), "Hide Pet");
    // Clears the list but leaves active_pet_id alone, so the items have to grey out because no pet
    // is left, not because the active id is empty.
    program.change([](core::Settings& s) { s.pets.clear(); });
    EXPECT_FALSE(program.item("toggle_pet")->enabled);
    EXPECT_EQ(program.text("toggle_pet"), "Hide Pet (no pet yet)");
    // The reason is said in the menu's language.
    const std::pair<const char*, const char*> reasons[] = {
        {"ja", "ペットを非表示にする（ペットがまだいません）"}, {"ko", "펫 숨기기 (아직 펫이 없어요)"}};
    for (const auto& [locale, text] : reasons) {
        // The init-capture makes a copy under the same name, because before C++20 a lambda cannot
        // capture a structured binding directly.
        program.change([locale = locale](core::Settings& s) { s.locale = locale; });
        EXPECT_EQ(program.text("toggle_pet"), text) << locale;
    }
}

TEST(TrayMenu, TicksFollowTheStoredScale) {
    struct Case {
        double scale;
        std::vector<std::string> ticked;
        const char* label;
    };
    // The cases run in one program, so each step must also remove the tick of the step before.
    // After 0.9 has left nothing ticked, NaN has to bring the 100% tick back.
    const Case cases[] = {
        {1.0, {"pet_scale_100"}, "Display size 100%"},
        {2.5, {"pet_scale_180"}, "Display size 180%"},
        {0.1, {"pet_scale_25"}, "Display size 25%"},
        {1.25, {"pet_scale_125"}, "Display size 125%"},
        {0.9, {}, "Display size 90%"},  // between two sizes: nothing ticked
        {std::numeric_limits<double>::quiet_NaN(), {"pet_scale_100"}, "Display size 100%"},
    };
    TrayProgram program(with_a_pet);
    for (const auto& c : cases) {
        program.change([&](core::Settings& s) { s.pet_scale = c.scale; });
        EXPECT_EQ(program.ticked(), c.ticked) << c.scale;
        EXPECT_EQ(program.text("pet_scale"), c.label) << c.scale;
    }
}

TEST(TrayAskItem, IsSecondOnlyWhileTheAskIsAvailable) {
    const std::vector<std::string> without_ask = {"open_app", "toggle_pet", "pet_scale", "quit"};
    const std::vector<std::string> with_ask = {"open_app", "open_ask", "toggle_pet", "pet_scale", "quit"};
    TrayProgram program;
    EXPECT_EQ(program.ids(), without_ask);
    // ask_item_present has to agree with the menu itself, so it is checked both after adding and
    // after removing the item.
    EXPECT_FALSE(app::tray_handles(program.app())->ask_item_present.load());

    // A refresh alone never changes which items the menu holds.
    program.state().ask_available.store(true);
    app::refresh_tray(program.app());
    EXPECT_EQ(program.ids(), without_ask);

    for (int round = 0; round < 2; ++round) {  // syncing twice must not add it twice
        EXPECT_TRUE(app::sync_tray_ask_item(program.app()).has_value());
        EXPECT_EQ(program.ids(), with_ask) << round;
    }
    EXPECT_TRUE(app::tray_handles(program.app())->ask_item_present.load());
    EXPECT_EQ(program.text("open_ask"), "Open Ask");

    program.on_main([app = program.app()] { (void)app.get_window("ask")->show(); });
    // The refresh takes the text from the window's visibility: shown gives the closing text. The
    // language change below needs no such call, since changing settings refreshes the tray by
    // itself.
    app::refresh_tray(program.app());
    EXPECT_EQ(program.text("open_ask"), "Close Ask");
    program.change([](core::Settings& s) { s.locale = "ja"; });
    EXPECT_EQ(program.text("open_ask"), "質問を閉じる");

    // The flag has to be changed before the sync, which reads it to decide whether the item stays.
    program.state().ask_available.store(false);
    EXPECT_TRUE(app::sync_tray_ask_item(program.app()).has_value());
    EXPECT_EQ(program.ids(), without_ask);
    EXPECT_FALSE(app::tray_handles(program.app())->ask_item_present.load());

    // Back again, the item carries the text of the moment, not the one it left with.
    program.on_main([app = program.app()] { (void)app.get_window("ask")->hide(); });
    program.state().ask_available.store(true);
    // The window was hidden while the item was out of the menu, so no refresh could have updated
    // the item. Its text has to be worked out when it is inserted.
    EXPECT_TRUE(app::sync_tray_ask_item(program.app()).has_value());
    EXPECT_EQ(program.ids(), with_ask);
    EXPECT_EQ(program.text("open_ask"), "質問を開く");
}

TEST(TrayChoice, OpenAskRequestsTheShortcutOrClosesTheVisibleAsk) {
    TrayProgram program;
    program.state().ask_available.store(true);
    ASSERT_TRUE(app::sync_tray_ask_item(program.app()).has_value());

    // With Ask hidden, the click asks the main window's page to open it and sends nothing to Ask.
    program.click("open_ask");
    EXPECT_EQ(program.receivers("ask://shortcut-requested"), std::vector<std::string>{"main"});
    EXPECT_TRUE(program.receivers("ask://close-requested").empty());

    // Showing the window directly skips the normal presentation, so its id is issued by hand.
    // Without a presentation there would be nothing to close, and no close request would go out.
    assistant::issue_ask_presentation_id(program.app());
    program.on_main([app = program.app()] { (void)app.get_window("ask")->show(); });
    program.click("open_ask");
    EXPECT_EQ(program.receivers("ask://close-requested"), std::vector<std::string>{"ask"});
    // Still one after two clicks, so the second click did not ask for the shortcut again.
    EXPECT_EQ(program.receivers("ask://shortcut-requested").size(), 1u);
}

TEST(TrayChoice, QuitStartsTheQuitPath) {
    TrayProgram program;
    program.click("quit");
    EXPECT_FALSE(program.harness().exit_code().has_value()) << "the first request is held back";
    EXPECT_FALSE(program.receivers("app://quit-requested").empty());
    // Nothing in the test answers the quit request, so it is the passing of simulated time that
    // ends the program.
    program.harness().advance(2000ms);
    EXPECT_EQ(program.harness().exit_code(), 0);
}

TEST(TrayChoice, OpenAppShowsThenHidesTheMainWindow) {
    TrayProgram program({}, /*autostart=*/true);
    // The autostart flag keeps the main window hidden at start; without it the first click would
    // close the window instead of opening it.
    ASSERT_FALSE(program.visible("main"));
    EXPECT_EQ(program.text("open_app"), "Open Pemblynook");

    program.click("open_app");
    EXPECT_TRUE(program.visible("main"));
    EXPECT_EQ(program.text("open_app"), "Close Pemblynook");

    program.click("open_app");
    EXPECT_FALSE(program.visible("main"));
    EXPECT_EQ(program.text("open_app"), "Open Pemblynook");
}

TEST(TrayChoice, TogglePetFlipsTheStoredFlagAndThePetWindow) {
    TrayProgram program(with_a_pet);
    // The pet page draws its pet, so the pet may show.
    for (const char* stage : {"target", "presented"}) {
        // The page reports the same pet and generation twice, first for "target" and then for
        // "presented". The ASSERT on visibility below makes sure that the first click really
        // starts from a shown pet.
        auto reply = program.harness().invoke("pet", "set_pet_renderer_ready",
                                              base::Json{{"petId", "p1"}, {"assetStateId", "0000abcd"},
                                                         {"generation", 1}, {"ready", true}, {"stage", stage}});
        ASSERT_TRUE(reply.ok) << reply.value.dump();
    }
    ASSERT_TRUE(program.visible("pet"));
    program.click("toggle_pet");
    EXPECT_FALSE(core::clone_settings(program.state()).value().pet_enabled);
    EXPECT_FALSE(program.visible("pet"));
    EXPECT_EQ(program.text("toggle_pet"), "Show Pet");

    program.click("toggle_pet");
    EXPECT_TRUE(core::clone_settings(program.state()).value().pet_enabled);
    EXPECT_TRUE(program.visible("pet"));
    EXPECT_EQ(program.text("toggle_pet"), "Hide Pet");
}

TEST(TrayChoice, DisplaySizeIsStoredAndTicked) {
    TrayProgram program(with_a_pet);
    program.click("pet_scale_150");
    EXPECT_DOUBLE_EQ(program.stored_scale(), 1.5);
    EXPECT_EQ(program.ticked(), std::vector<std::string>{"pet_scale_150"});
    EXPECT_EQ(program.text("pet_scale"), "Display size 150%");

    // A number that is not offered, no number, a negative number and an unknown id: each must
    // leave the stored scale and the tick of the valid click untouched.
    for (const char* ignored : {"pet_scale_30", "pet_scale_", "pet_scale_-25", "no_such_item"}) {
        program.click(ignored);
        EXPECT_DOUBLE_EQ(program.stored_scale(), 1.5) << ignored;
        EXPECT_EQ(program.ticked(), std::vector<std::string>{"pet_scale_150"}) << ignored;
    }
    EXPECT_FALSE(program.harness().exit_code().has_value());
}

TEST(TrayChoice, FailedDisplaySizeChangeIsLoggedAndTheTicksShowTheStoredSize) {
    TrayProgram program;
    testing_support::LogCapture log;
    // Poisons the writer lock alone. The settings stay readable, so the ticks and the stored scale
    // can still be checked after the failed change.
    program.state().settings_writer.poison();
    program.click("pet_scale_50");
    EXPECT_TRUE(log.contains("[tray] failed to set pet scale: poisoned lock: another task failed inside"));
    EXPECT_EQ(program.ticked(), std::vector<std::string>{"pet_scale_100"});
    EXPECT_DOUBLE_EQ(program.stored_scale(), 1.0);
}

TEST(TrayIcon, OnlyALeftClickBringsUpTheMainWindow) {
    TrayProgram program({}, /*autostart=*/true);
    // The kinds without effect come first: once the left click has shown the window, another event
    // could no longer be seen to do nothing.
    for (auto kind : {shell::TrayIconEventKind::RightClick, shell::TrayIconEventKind::DoubleClick}) {
        program.harness().desktop().tray_icon_event(kind);
        program.harness().settle();
        EXPECT_FALSE(program.visible("main"));
    }
    program.harness().desktop().tray_icon_event(shell::TrayIconEventKind::LeftClick);
    program.harness().settle();
    EXPECT_TRUE(program.visible("main"));
    EXPECT_EQ(program.text("open_app"), "Close Pemblynook");
}

TEST(TrayFaults, PoisonedItemSlotLeavesOnlyThatItemUnrefreshed) {
    TrayProgram program(with_a_pet);
    testing_support::LogCapture log;
    auto handles = app::tray_handles(program.app());
    ASSERT_NE(handles, nullptr);
    // The toggle item and the size items have a lock each. The refresh has to log a poisoned one,
    // skip it and go on with the rest.
    handles->toggle_item.poison();
    handles->scale_items.poison();

    program.change([](core::Settings& s) {
        s.locale = "ja";
        s.pet_scale = 0.5;
    });
    EXPECT_FALSE(program.harness().exit_code().has_value());
    EXPECT_EQ(program.text("open_app"), "アプリを閉じる");
    EXPECT_EQ(program.text("toggle_pet"), "Hide Pet");
    // The heading of the size menu is not behind the poisoned lock, so it moves to 50% while the
    // tick below it stays at 100%.
    EXPECT_EQ(program.text("pet_scale"), "表示サイズ 50%");
    EXPECT_EQ(program.ticked(), std::vector<std::string>{"pet_scale_100"});
    EXPECT_EQ(program.text("quit"), "終了");
    EXPECT_TRUE(log.contains("[tray] toggle item lock poisoned"));
    EXPECT_TRUE(log.contains("[tray] scale items lock poisoned"));
}

TEST(TrayFaults, PoisonedAskSlotFailsTheSyncButNotTheProgram) {
    TrayProgram program;
    testing_support::LogCapture log;
    app::tray_handles(program.app())->ask_item.poison();
    program.state().ask_available.store(true);
    // The call returns success before the work has run. The failure appears later, on the main
    // thread, and shows up in the log and not in the result.
    EXPECT_TRUE(app::sync_tray_ask_item(program.app()).has_value()) << "off the main thread it only queues";
    // ids() settles first, so the queued update has run and failed by the time the menu is read.
    EXPECT_EQ(program.ids(), (std::vector<std::string>{"open_app", "toggle_pet", "pet_scale", "quit"}));
    EXPECT_FALSE(app::tray_handles(program.app())->ask_item_present.load());
    EXPECT_TRUE(log.contains("[tray] failed to update the Ask item: poisoned lock: another task failed inside"));
    EXPECT_FALSE(program.harness().exit_code().has_value());
}

TEST(TrayFaults, PoisonedSettingsGiveTheDefaultTexts) {
    TrayProgram program([](core::Settings& s) {
        with_a_pet(s);
        s.locale = "ko";
        s.pet_scale = 0.5;
    });
    // Turned off first, so that the hide text after the poisoning can come from the default and
    // not from the stored flag.
    program.change([](core::Settings& s) { s.pet_enabled = false; });
    ASSERT_EQ(program.text("toggle_pet"), "펫 표시");
    program.state().settings.poison();
    app::refresh_tray(program.app());
    // Without the "no pet yet" reason: settings that cannot be read are not treated as settings
    // without a pet.
    EXPECT_EQ(program.text("toggle_pet"), "Hide Pet");
    EXPECT_EQ(program.text("pet_scale"), "Display size 100%");
    EXPECT_EQ(program.ticked(), std::vector<std::string>{"pet_scale_100"});
    EXPECT_EQ(program.text("quit"), "Exit");
}

}  // namespace
