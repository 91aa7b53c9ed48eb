/*
 * Runs settings commands and the settings writer inside a started program and checks what is left
 * behind: settings.json, replies to pages, window titles, tray texts, change events and memory.
 * `Program` prepares a temporary home, a system language and perhaps a settings.json, then starts
 * the harness, so start-up has already dealt with the file when a test body begins. Command tests
 * go through `invoke`; writer tests call `core::write_settings` directly and settle the harness
 * before counting events. Failure tests take the file's text beforehand and compare it afterwards,
 * because a refused write must leave disk, memory and windows alike.
 */
#include "core/settings_changes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/files.hpp"
#include "core/app_state.hpp"
#include "driver/harness.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

using driver::Harness;
using testing_support::EnvOverride;

// A started program with its own home folder and language. The table tests build a new one for
// each row, so stored values and event counts from one row cannot leak into the next.
struct Program {
    // Without settings_file no data folder is made here, and the program goes through a first run.
    // With it, the file has to be complete before start(), because start-up is what reads it.
    explicit Program(const std::string& lang = "en_US.UTF-8", const std::optional<std::string>& settings_file = {})
        : language(testing_support::system_language(lang)) {
        if (settings_file) {
            std::filesystem::create_directories(home.data_dir());
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the harness can open the file.
            std::ofstream(home.data_dir() / "settings.json") << *settings_file;
        }
        harness = std::make_unique<Harness>();
        harness->start();
    }
    std::filesystem::path settings_path() const { return home.data_dir() / "settings.json"; }
    // Gives a JSON null both for a file that cannot be read and for one that does not parse. Tests
    // that index the result therefore fail on the comparison, or on is_object(), instead of
    // stopping inside this helper.
    base::Json stored() const {
        auto text = base::read_file(settings_path());
        if (!text) return nullptr;
        auto parsed = base::parse_json(*text);
        return parsed ? *parsed : base::Json(nullptr);
    }
    std::string stored_text() const { return base::read_file(settings_path()).value_or(""); }
    // Counts deliveries and not announcements: one announcement reaches five windows and so adds
    // five. The count runs from the harness's creation, which is why a test either expects
    // start-up to have sent none or subtracts a starting value.
    int changed_events() const {
        int count = 0;
        for (const auto& d : harness->desktop().deliveries()) count += d.event == "settings://changed";
        return count;
    }
    // The lock is a temporary that is released when the return expression ends, after the number
    // has been copied out. Holding it longer could block the command a test runs next.
    std::uint64_t revision() const {
        return (*harness->app()->try_state<core::AppState>()->settings_revision.lock())->revision;
    }
    // The snapshot is dereferenced unchecked, so label must name a window the harness knows.
    std::string title(const std::string& label) const { return harness->desktop().window_snapshot(label)->title; }
    // An id that is not in the menu gives an empty text, which shows up as an ordinary mismatch in
    // the calling test. The tray itself must exist, as its snapshot is dereferenced unchecked.
    std::string tray_text(const std::string& id) const {
        const auto tray = harness->desktop().tray_snapshot();
        for (const auto& item : tray->menu) {
            if (item.id == id) return item.text;
        }
        return {};
    }

    // Member order matters. The home exists before the language and the harness are set up, and
    // destruction runs backwards, so the harness goes first while its folder and environment are
    // still there.
    testing_support::TempHome home;
    std::unique_ptr<EnvOverride> language;
    std::unique_ptr<Harness> harness;
};

TEST(SettingsStartUp, FirstRunChoosesTheSystemLanguageOnce) {
    struct Case {
        const char* lang;
        const char* locale;
        const char* pet_title;
        const char* quit;
    };
    // Japanese and Korean are taken from the system; French and the plain C locale both end in
    // English. The titles and the tray text show that the choice reached the windows and the menu
    // as well as the file.
    const Case cases[] = {
        {"ja_JP.UTF-8", "ja", "Pembly Nookのペット", "終了"},
        {"ko_KR.UTF-8", "ko", "Pembly Nook 반려동물", "종료"},
        {"fr_FR.UTF-8", "en", "Pembly Nook Pet", "Exit"},
        {"C", "en", "Pembly Nook Pet", "Exit"},
    };
    for (const auto& c : cases) {
        Program program(c.lang);
        auto stored = program.stored();
        ASSERT_TRUE(stored.is_object()) << c.lang;
        EXPECT_EQ(stored["locale"], c.locale) << c.lang;
        EXPECT_EQ(stored["localeInitialized"], true) << c.lang;
        EXPECT_EQ(stored["onboardingEligible"], true) << c.lang;
        // A first run switches launch at login on and records that the entry is in order.
        EXPECT_EQ(stored["launchAtStartup"], true) << c.lang;
        EXPECT_EQ(stored["launchAtStartupMigrationVersion"], 1) << c.lang;
        // The stored flag alone would not prove that a login entry was made, so the desktop file
        // itself is looked for.
        EXPECT_TRUE(std::filesystem::exists(program.home.root() / ".config/autostart/com.pemblynook.zorvy.desktop"));
        EXPECT_EQ(program.title("pet"), c.pet_title) << c.lang;
        EXPECT_EQ(program.tray_text("quit"), c.quit) << c.lang;
    }
}

TEST(SettingsStartUp, AnUnusableFileIsKeptBesideByTheFirstWrite) {
    // Many JSON parsers accept a repeated key and keep one of the values. The settings reader
    // refuses it, which makes this well-formed looking text an unusable file.
    const std::string broken = "{\"petScale\": 1.0, \"petScale\": 2.0}";
    Program program("ja_JP.UTF-8", broken);
    // The pet window saves its first stage point at start-up: that write keeps the file aside.
    EXPECT_EQ(base::read_file(program.home.data_dir() / "settings.json.corrupt").value_or(""), broken);
    EXPECT_TRUE(program.stored()["petPosition"].is_object());
    auto settings = program.harness->invoke("main", "get_settings", base::Json::object());
    ASSERT_TRUE(settings.ok);
    EXPECT_EQ(settings.value["locale"], "en") << "defaults, and no language choice for an unusable file";

    // A second write. By now settings.json reads again, so the kept copy must still hold the first
    // broken text and not the file that replaced it.
    ASSERT_TRUE(program.harness->invoke("main", "complete_onboarding", base::Json::object()).ok);
    EXPECT_EQ(base::read_file(program.home.data_dir() / "settings.json.corrupt").value_or(""), broken);
    EXPECT_EQ(program.stored()["launchAtStartupMigrationVersion"], 1);
}

TEST(SettingsCommands, SetLocaleStoresTheResolvedLanguageAndRetitles) {
    struct Case {
        const char* requested;
        const char* stored;
        const char* ask_title;
        const char* quit;
    };
    // The request is resolved before it is stored: "ja-JP" loses its region, " KO " is trimmed and
    // lower-cased, and "es" falls back to "en".
    const Case cases[] = {
        {"ja-JP", "ja", "質問", "終了"},
        {" KO ", "ko", "질문하기", "종료"},
        {"es", "en", "Ask", "Exit"},
        {"", "en", "Ask", "Exit"},
    };
    for (const auto& c : cases) {
        Program program;
        // Start-up may already have raised the revision, so the test compares with this starting
        // value and not with a fixed number.
        const auto revision = program.revision();
        auto reply = program.harness->invoke("main", "set_locale", base::Json{{"locale", c.requested}});
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value["settings"]["locale"], c.stored);
        EXPECT_TRUE(reply.value["accountUid"].is_null());
        EXPECT_TRUE(reply.value["userPetCache"].is_null());
        EXPECT_EQ(program.stored()["locale"], c.stored);
        EXPECT_EQ(program.title("ask"), c.ask_title);
        // The main window carries the product name in each of these languages, so retitling must
        // leave it alone.
        EXPECT_EQ(program.title("main"), "Pembly Nook");
        EXPECT_EQ(program.tray_text("quit"), c.quit);
        EXPECT_EQ(program.revision(), revision + 1) << "one announcement per call";
        EXPECT_EQ(program.changed_events(), 5) << "one event to each of the five windows";
    }
}

// Two bookkeeping fields stay in the file and are held back from pages. A page therefore cannot
// send them back, which is why save_settings has to fill them in from memory.
TEST(SettingsCommands, PagesSeeThePageFormOnly) {
    Program program;
    auto settings = program.harness->invoke("pet", "get_settings", base::Json::object());
    ASSERT_TRUE(settings.ok);
    EXPECT_FALSE(settings.value.contains("launchAtStartupMigrationVersion"));
    EXPECT_FALSE(settings.value.contains("localeInitialized"));
    EXPECT_EQ(settings.value["petEnabled"], true);
    EXPECT_EQ(settings.value["petScale"], 1.0);
}

// The second call finds onboardingEligible already false, yet it still counts as a change: events
// go from 5 to 10.
TEST(SettingsCommands, CompleteOnboardingWritesAndAnnouncesEveryTime) {
    Program program;
    for (int call = 1; call <= 2; ++call) {
        auto reply = program.harness->invoke("main", "complete_onboarding", base::Json::object());
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.value["settings"]["onboardingEligible"], false);
        EXPECT_EQ(program.changed_events(), 5 * call);
    }
    EXPECT_EQ(program.stored()["onboardingEligible"], false);
}

TEST(SettingsCommands, SaveSettingsKeepsWhatPagesDoNotOwnAndNormalises) {
    Program program;
    // Starts from the page form as a real page would, then alters fields of two kinds: some the
    // page may not set and some that need normalising.
    auto page = program.harness->invoke("main", "get_settings", base::Json::object()).value;
    page["askConversationPresent"] = true;
    page["superpowersDiscoveryEligible"] = true;
    page["petScale"] = 5.0;
    page["durationSeconds"] = 45;
    page["wellnessFrequency"] = "more";
    auto reply = program.harness->invoke("main", "save_settings", base::Json{{"settings", page}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // Both flags were sent as true and come back false, because the stored values win for fields
    // that pages do not own.
    EXPECT_EQ(reply.value["askConversationPresent"], false);
    EXPECT_EQ(reply.value["superpowersDiscoveryEligible"], false);
    // 5.0 is above the upper limit and is clamped to 1.8, while 45 is no allowed duration and
    // becomes 30 instead of the nearest choice.
    EXPECT_EQ(reply.value["petScale"], 1.8);
    EXPECT_EQ(reply.value["durationSeconds"], 30);
    EXPECT_EQ(reply.value["wellnessFrequency"], "more");
    EXPECT_EQ(program.stored()["petScale"], 1.8);
    // The page never sent this field. If the save took the page's record whole, it would fall back
    // to false and the next start would choose the language again.
    EXPECT_EQ(program.stored()["localeInitialized"], true);
    EXPECT_EQ(program.changed_events(), 5);
}

TEST(SettingsCommands, AFailedWriteChangesNothingAnywhere) {
    Program program;
    const std::string before = program.stored_text();
    // The temporary file's name taken by a folder makes every write fail, even for root.
    std::filesystem::create_directories(program.home.data_dir() / "settings.json.tmp" / "x");

    // Both commands are tried because they change different things: one replaces the record, the
    // other would also retitle windows and the tray.
    auto page = program.harness->invoke("main", "get_settings", base::Json::object()).value;
    page["wellnessEnabled"] = false;
    auto saved = program.harness->invoke("main", "save_settings", base::Json{{"settings", page}});
    EXPECT_FALSE(saved.ok);
    auto locale = program.harness->invoke("main", "set_locale", base::Json{{"locale", "ja"}});
    EXPECT_FALSE(locale.ok);

    auto now = program.harness->invoke("main", "get_settings", base::Json::object()).value;
    EXPECT_EQ(now["wellnessEnabled"], true) << "memory keeps the old values when the write fails";
    EXPECT_EQ(now["locale"], "en");
    EXPECT_EQ(program.stored_text(), before);
    // No event may go out for a write that failed, or pages would show values that neither memory
    // nor the file holds.
    EXPECT_EQ(program.changed_events(), 0);
    EXPECT_EQ(program.title("ask"), "Ask");
}

TEST(SettingsCommands, BadInputGetsItsArgumentErrorAndChangesNothing) {
    Program program;
    const std::string before = program.stored_text();
    struct Case {
        const char* command;
        base::Json args;
        // The start of the expected error text; some rows give the whole message and others stop
        // after the argument's name.
        const char* error_start;
    };
    // Covers a missing key, a wrong type for the whole argument, a wrong type or range inside it,
    // arguments that are no object, and a command that this build refuses outright.
    const Case cases[] = {
        {"save_settings", base::Json::object(), "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
        {"save_settings", base::Json{{"settings", "x"}}, "invalid args `settings` for command `save_settings`: "},
        {"save_settings", base::Json{{"settings", {{"petScale", "big"}}}}, "invalid args `settings` for command `save_settings`: "},
        {"save_settings", base::Json{{"settings", {{"durationSeconds", -1}}}}, "invalid args `settings` for command `save_settings`: "},
        {"set_locale", base::Json{{"locale", 5}}, "invalid args `locale` for command `set_locale`: invalid type: integer `5`, expected a string"},
        {"set_locale", base::Json::array(), "invalid args `locale` for command `set_locale`: command set_locale missing required key locale"},
        {"dev_reset_locale", base::Json::object(), "Language reset is only available in development or staging builds"},
    };
    for (const auto& c : cases) {
        auto reply = program.harness->invoke("main", c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        ASSERT_TRUE(reply.value.is_string()) << c.command;
        // rfind with position 0 can match at index 0 alone, so this is a prefix test. The result
        // is 0 on a match and npos otherwise.
        EXPECT_EQ(reply.value.get<std::string>().rfind(c.error_start, 0), 0u) << reply.value.get<std::string>();
    }
    EXPECT_EQ(program.stored_text(), before);
    EXPECT_EQ(program.changed_events(), 0);
}

// The one settings writer, option by option: a veto leaves the file, memory and the
// announcements alone and never runs the change; a quiet write tells nobody; the
// pages alone skip the tray; a write that is not normalised keeps the value as given.
TEST(SettingsWriter, EachOptionDoesItsOneThing) {
    using core::SettingsAnnounce;
    using core::SettingsWritten;
    struct Case {
        const char* name;
        bool normalize;
        // `pages` reaches the windows without calling change listeners, `tray_and_pages` does
        // both, and `none` does neither.
        SettingsAnnounce announce;
        bool veto;
        // What the change answers: write, nothing to write, or a failure.
        std::optional<bool> change;
        std::optional<SettingsWritten> outcome;  // none: the change's failure is answered
        const char* frequency_after;             // in memory and in settings.json
        int listener_calls;
        int events;
    };
    const Case cases[] = {
        {"vetoed", true, SettingsAnnounce::tray_and_pages, true, true, SettingsWritten::vetoed, "balanced", 0, 0},
        {"nothing to write", true, SettingsAnnounce::tray_and_pages, false, false, SettingsWritten::unchanged,
         "balanced", 0, 0},
        {"change fails", true, SettingsAnnounce::tray_and_pages, false, std::nullopt, std::nullopt, "balanced", 0, 0},
        {"quiet", true, SettingsAnnounce::none, false, true, SettingsWritten::written, "balanced", 0, 0},
        {"pages alone", true, SettingsAnnounce::pages, false, true, SettingsWritten::written, "balanced", 0, 5},
        {"tray and pages", true, SettingsAnnounce::tray_and_pages, false, true, SettingsWritten::written, "balanced", 1,
         5},
        {"as given", false, SettingsAnnounce::none, false, true, SettingsWritten::written, "sometimes", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        auto app = *program.harness->app();
        // Lets work left over from start-up finish first, so that its writes and events fall
        // before the two starting values taken below.
        program.harness->settle();
        const std::string before = program.stored_text();
        const int events_before = program.changed_events();
        // The listener stays registered with the app after this block's locals are gone, so it
        // shares ownership of the counter instead of holding a reference.
        auto listener_calls = std::make_shared<std::atomic<int>>(0);
        core::add_change_listener(app, [listener_calls](const shell::App&) { listener_calls->fetch_add(1); });

        core::SettingsWrite how;
        how.normalize = c.normalize;
        how.announce = c.announce;
        if (c.veto) how.veto = []() -> base::Result<bool> { return true; };
        bool change_ran = false;
        // The fields are altered before the change refuses or answers false. Rows with those
        // answers thus also show that edits made by an unsuccessful change are thrown away.
        auto written = core::write_settings(app, how, [&](core::Settings& s) -> base::Result<bool> {
            change_ran = true;
            // "sometimes" is no known frequency. With normalising on it turns back into
            // "balanced", and with normalising off it is stored as it stands.
            s.wellness_frequency = "sometimes";
            // A first run left this flag true. Clearing it marks a completed write even in rows
            // where the frequency ends as "balanced" again.
            s.onboarding_eligible = false;
            if (!c.change) return base::fail("the change refused");
            return *c.change;
        });
        // Announcements may still be on their way when write_settings returns, so they are
        // delivered before anything is counted.
        program.harness->settle();

        EXPECT_EQ(change_ran, !c.veto);
        if (c.outcome) {
            ASSERT_TRUE(written.has_value()) << written.error().text;
            EXPECT_EQ(*written, *c.outcome);
        } else {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().step, core::SettingsWriteStep::change);
            EXPECT_EQ(written.error().text, "the change refused");
        }
        // An empty outcome compares unequal to a value, so the row whose change fails counts as
        // not written.
        const bool wrote = c.outcome == SettingsWritten::written;
        if (wrote) {
            EXPECT_EQ(program.stored()["wellnessFrequency"], c.frequency_after);
            EXPECT_EQ(program.stored()["onboardingEligible"], false);
        } else {
            EXPECT_EQ(program.stored_text(), before) << "nothing written";
        }
        auto settings = core::clone_settings(*app.try_state<core::AppState>());
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->wellness_frequency, c.frequency_after);
        // True from the first run unless the write went through, in which case memory has to agree
        // with the file.
        EXPECT_EQ(settings->onboarding_eligible, !wrote);
        EXPECT_EQ(listener_calls->load(), c.listener_calls);
        EXPECT_EQ(program.changed_events() - events_before, c.events);
    }
}

// Start-up's write keeps the change in memory when settings.json cannot be written;
// every other write leaves memory as it was. Both answer the file's failure.
TEST(SettingsWriter, OnlyAKeepingWriteHoldsAnUnwrittenChange) {
    // With keep false, memory still says true after the failed write; with keep true, it already
    // says false although the file does not.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Program program;
        auto app = *program.harness->app();
        program.harness->settle();
        const std::string before = program.stored_text();
        std::filesystem::create_directories(program.home.data_dir() / "settings.json.tmp" / "x");
        core::SettingsWrite how;
        how.keep_when_unwritten = keep;
        how.announce = core::SettingsAnnounce::none;
        auto written = core::write_settings(app, how, [](core::Settings& s) -> base::Result<bool> {
            s.onboarding_eligible = false;
            return true;
        });
        ASSERT_FALSE(written.has_value());
        // The step tells a failed file write from a refused change, which is reported as
        // SettingsWriteStep::change.
        EXPECT_EQ(written.error().step, core::SettingsWriteStep::file);
        EXPECT_EQ(program.stored_text(), before);
        EXPECT_EQ(core::clone_settings(*app.try_state<core::AppState>())->onboarding_eligible, !keep);
    }
}

TEST(SettingsCommands, APoisonedSettingsLockIsAnsweredNotFatal) {
    Program program;
    // Marks the lock as if a task had failed while holding it, so the next command that needs the
    // settings meets the poisoned state.
    program.harness->app()->try_state<core::AppState>()->settings.poison();
    // One command that reads and one that writes, because both must turn the poisoned lock into an
    // error reply.
    for (const char* command : {"get_settings", "complete_onboarding"}) {
        auto reply = program.harness->invoke("main", command, base::Json::object());
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "poisoned lock: another task failed inside") << command;
    }
    // No exit code means the program is still running after both refusals.
    EXPECT_FALSE(program.harness->exit_code().has_value());
}

}  // namespace
