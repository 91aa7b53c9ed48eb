// The sign-in, account, heartbeat and report rows as pages reach them.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "account/account_state.hpp"
#include "account/callback_server.hpp"
#include "account/loopback_client.hpp"
#include "core/app_state.hpp"
#include "heartbeat/report.hpp"
#include "driver/harness.hpp"
#include "shell/app.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

// Starts the whole program for one test and sends calls in the name of a chosen window. Members
// are built in declaration order and destroyed in reverse, so the temporary home exists before the
// harness is built and outlives it; swapping the two would break that.
struct Program {
    Program() { harness.start(); }
    driver::InvokeReply invoke(const std::string& window, const std::string& command, base::Json args) {
        return harness.invoke(window, command, std::move(args));
    }
    // Expects a refusal and returns its text, a string as it is and any other value as JSON. A
    // call that succeeds is recorded as a failure but still returns, so the caller's comparison
    // runs too.
    std::string error(const std::string& window, const std::string& command, base::Json args) {
        auto reply = invoke(window, command, std::move(args));
        EXPECT_FALSE(reply.ok) << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    testing_support::TempHome home;
    driver::Harness harness;
};

// The arguments are well formed, so the refusal comes from the calling window and not from the
// input. Facebook's config is sent in array form, which a struct argument also accepts.
TEST(AccountCommands, OnlyTheMainWindowSignsInOrPurges) {
    Program program;
    const std::vector<std::pair<std::string, base::Json>> calls = {
        {"cancel_other_oauth_polls", {{"provider", "google"}}},
        {"purge_account_local_data", {{"uid", "abc"}}},
        {"start_google_oauth", {{"config", {{"clientId", "a"}, {"clientSecret", "b"}}}}},
        {"start_apple_oauth", {{"config", {{"serverBaseUrl", "https://svc.test"}}}}},
        {"start_facebook_oauth", {{"config", {"https://svc.test"}}}},
    };
    for (const auto& [command, args] : calls) {
        for (const char* window : {"ask", "pet"}) {
            EXPECT_EQ(program.error(window, command, args), command + " is not available to this window") << window;
        }
    }
}

TEST(AccountCommands, BadInputIsRefusedBeforeAnythingStarts) {
    Program program;
    EXPECT_EQ(program.error("main", "cancel_other_oauth_polls", {{"provider", "   "}}), "OAuth provider is empty.");
    // The letter a is allowed in a uid, so it is the length of 129 that is refused here, under the
    // same message as a bad character.
    EXPECT_EQ(program.error("main", "purge_account_local_data", {{"uid", std::string(129, 'a')}}),
              "uid contains invalid characters.");
    // A missing argument and a missing field read differently: without config the message names
    // the command and the key it requires, and with an incomplete config it names the field.
    EXPECT_EQ(program.error("main", "start_google_oauth", base::Json::object()),
              "invalid args `config` for command `start_google_oauth`: command start_google_oauth missing required key "
              "config");
    EXPECT_EQ(program.error("main", "start_google_oauth", {{"config", {{"clientId", "a"}}}}),
              "invalid args `config` for command `start_google_oauth`: missing field `clientSecret`");
    // A secret made of a space counts as missing, and the message names the setting to fill in
    // rather than the field.
    EXPECT_EQ(program.error("main", "start_google_oauth", {{"config", {{"clientId", "a"}, {"clientSecret", " "}}}}),
              "Google OAuth is not configured. Missing VITE_GOOGLE_OAUTH_CLIENT_SECRET");
    EXPECT_EQ(program.error("main", "start_apple_oauth", {{"config", {{"serverBaseUrl", "file:///etc"}}}}),
              "Sign-in service URL must use https");
    // The array form must hold the struct's one field, so an empty array is refused for its length
    // and not for its type.
    EXPECT_EQ(program.error("main", "start_facebook_oauth", {{"config", base::Json::array()}}),
              "invalid args `config` for command `start_facebook_oauth`: invalid length 0, expected struct with 1 "
              "element");
    // The calls above were all refused, so no sign-in is running, and cancelling still succeeds.
    EXPECT_TRUE(program.invoke("main", "cancel_other_oauth_polls", {{"provider", "google"}}).ok);
}

// The test plays the browser. The opener takes the port and state out of the sign-in URL and sends
// the callback to that local port with a token, which the waiting command then returns as its
// reply.
TEST(AccountCommands, FacebookSignInThroughTheBrowser) {
    Program program;
    auto state = program.harness.app()->try_state<account::SignInState>();
    ASSERT_TRUE(state);
    std::vector<std::thread> visits;
    std::string opened;
    state->set_browser_opener([&](const std::string& url) -> base::Status {
        opened = url;
        const auto pairs = account::parse_callback_query(url);
        const auto port = static_cast<std::uint16_t>(std::stoi(account::find_query_value(pairs, "loopback_port")));
        const auto target = "/facebook_callback?state=" + account::find_query_value(pairs, "state") + "&access_token=tok";
        // The visit runs on its own thread because the sign-in that called the opener still has to
        // answer it; waiting here for the answer could stall both sides. The port and target are
        // copied, since they are locals of the opener.
        visits.emplace_back([port, target] {
            testing_support::LoopbackClient client(port);
            client.send(testing_support::get_request(target));
            client.read_all(5s);
        });
        return base::ok();
    });
    auto reply = program.invoke("main", "start_facebook_oauth", {{"config", {{"serverBaseUrl", "https://svc.test/"}}}});
    // Joined before the asserts, because a failed ASSERT leaves the test at once and destroying a
    // thread that is still joinable ends the process.
    for (auto& visit : visits) visit.join();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value.dump(), R"({"accessToken":"tok"})");
    // The base URL was given with a trailing slash, yet only one slash stands before api.
    EXPECT_TRUE(opened.starts_with("https://svc.test/api/auth/facebook/start?loopback_port="));
    EXPECT_NE(opened.find("&language=en"), std::string::npos);
}

// A purge covers two places: the account's files on disk, including the folders of pets its list
// names, and the account held in memory, which is dropped only when it is the one purged. Here abc
// lists p1, so the folder pets/p1 goes as well.
TEST(AccountCommands, PurgeDropsTheHeldAccountOnly) {
    Program program;
    const auto data = program.home.data_dir();
    std::filesystem::create_directories(data / "user_pets");
    std::filesystem::create_directories(data / "pets" / "p1");
    // The temporary stream is destroyed at the end of this statement, so the file is closed and
    // complete before the purge reads it.
    std::ofstream(data / "user_pets" / "abc.json") << R"({"userPets":[{"serverId":"p1"}]})";
    auto state = program.harness.app()->try_state<core::AppState>();
    {
        // The enclosing block releases the lock before the purge, which takes the same lock. The
        // result of lock() wraps the guard, hence the two stars on the next line.
        auto held = state->account_pet_cache.lock();
        **held = core::AccountPetCache{"other", pets::UserPetCache{}};
    }
    // The spaces around the uid are trimmed, so this removes the files of abc.
    EXPECT_TRUE(program.invoke("main", "purge_account_local_data", {{"uid", "  abc  "}}).ok);
    EXPECT_FALSE(std::filesystem::exists(data / "pets" / "p1"));
    EXPECT_FALSE(std::filesystem::exists(data / "user_pets" / "abc.json"));
    // The held account is other, so purging abc leaves it in place; the purge that follows names
    // other and empties the cache.
    EXPECT_TRUE((*state->account_pet_cache.lock())->has_value());
    EXPECT_TRUE(program.invoke("main", "purge_account_local_data", {{"uid", "other"}}).ok);
    EXPECT_FALSE((*state->account_pet_cache.lock())->has_value());
    // With a poisoned cache the purge must report an error instead of carrying on as if no account
    // were held. This step comes last, since the purges above need a working lock.
    state->account_pet_cache.poison();
    EXPECT_EQ(program.error("main", "purge_account_local_data", {{"uid", "abc"}}),
              "poisoned lock: another task failed inside");
}

TEST(HeartbeatCommands, ArgumentsAndCallers) {
    Program program;
    EXPECT_EQ(program.error("main", "prepare_app_heartbeat_batches", {{"parts", base::Json::array()}, {"today", "2025-01-01"}}),
              "invalid args `flushCurrent` for command `prepare_app_heartbeat_batches`: command "
              "prepare_app_heartbeat_batches missing required key flushCurrent");
    EXPECT_EQ(program.error("main", "read_app_heartbeat_samples", {{"settle", "true"}}),
              "invalid args `settle` for command `read_app_heartbeat_samples`: invalid type: string \"true\", expected a "
              "boolean");
    // This command answers a wrong window in its own words, while the next one uses the general
    // wording. Both texts are fixed here.
    EXPECT_EQ(program.error("ask", "acknowledge_app_heartbeat_batch", {{"batchId", "x"}}), "main window required");
    EXPECT_EQ(program.error("ask", "set_app_heartbeat_user_id", {{"userId", "u"}}),
              "set_app_heartbeat_user_id is not available to this window");
    // A null userId and an absent one are both accepted, so unlike flushCurrent this argument is
    // optional.
    EXPECT_TRUE(program.invoke("main", "set_app_heartbeat_user_id", {{"userId", nullptr}}).ok);
    EXPECT_TRUE(program.invoke("main", "set_app_heartbeat_user_id", base::Json::object()).ok);
    auto batches = program.invoke("main", "prepare_app_heartbeat_batches",
                                  {{"parts", base::Json::array()}, {"today", "2025-01-01"}, {"flushCurrent", false}});
    ASSERT_TRUE(batches.ok);
    EXPECT_EQ(batches.value, base::Json::array());
    // 2025 is not a leap year, so February 29 has the right shape but names no real day: the
    // calendar is checked, not just the format.
    EXPECT_EQ(program.error("main", "prepare_app_heartbeat_batches",
                            {{"parts", base::Json::array()}, {"today", "2025-02-29"}, {"flushCurrent", false}}),
              "invalid heartbeat date");
    // All three windows may ask for the summary, and in a fresh home the call succeeds with null
    // rather than failing.
    for (const char* window : {"pet", "main", "ask"}) {
        auto summary = program.invoke(window, "get_recent_desktop_crash_summary", {{"buildChannel", "prod"}});
        ASSERT_TRUE(summary.ok);
        EXPECT_TRUE(summary.value.is_null());
    }
    EXPECT_FALSE(program.invoke("main", "get_recent_desktop_crash_summary", base::Json::object()).ok);
}

// Follows a report from the ask window, which opens it, to the report window, which takes it. Each
// command is refused to a window on the wrong side of that path.
TEST(ReportCommands, OpenFromAskTakeFromReport) {
    Program program;
    // This state is separate from the program's own, so it shows what a take gives before any
    // report has been opened.
    heartbeat::ReportState fresh;
    EXPECT_TRUE(heartbeat::take_report_payload(fresh)->is_null()) << "nothing before the first report";
    EXPECT_EQ(program.error("main", "open_report_window", {{"payload", {"T", "t.html", "<p>x</p>"}}}),
              "open_report_window is not available to this window");
    EXPECT_EQ(program.error("ask", "take_report_payload", base::Json::object()),
              "take_report_payload is not available to this window");
    // The array form lists five fields, but the last two are optional: three elements are accepted
    // below and the rest become null, while two are too few.
    EXPECT_EQ(program.error("ask", "open_report_window", {{"payload", {"T", "t.html"}}}),
              "invalid args `payload` for command `open_report_window`: invalid length 2, expected struct ReportPayload "
              "with 5 elements");
    EXPECT_EQ(program.error("ask", "open_report_window", {{"payload", {"T", "t.html", ""}}}), "Report is empty");

    ASSERT_TRUE(program.invoke("ask", "open_report_window", {{"payload", {"First", "a.html", "<p>1</p>"}}}).ok);
    auto window = program.harness.desktop().window_snapshot("report");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->url, "index.html?report");
    EXPECT_EQ(window->title, "First");
    EXPECT_TRUE(window->always_on_top);
    auto take = program.invoke("report", "take_report_payload", base::Json::object());
    EXPECT_EQ(take.value.dump(),
              R"({"title":"First","fileName":"a.html","html":"<p>1</p>","sourcePath":null,"accountId":null})");

    ASSERT_TRUE(program.invoke("ask", "open_report_window",
                               {{"payload", {{"title", "Second"}, {"fileName", "b.html"}, {"html", "<p>2</p>"},
                                             {"sourcePath", "https://x.test/r"}, {"accountId", "u"}}}})
                    .ok);
    EXPECT_EQ(program.harness.desktop().window_snapshot("report")->title, "Second");
    int opens = 0;
    for (const auto& delivery : program.harness.desktop().deliveries()) {
        if (delivery.event == "report://open") {
            EXPECT_EQ(delivery.window, "report");
            ++opens;
        }
    }
    EXPECT_EQ(opens, 1) << "only an existing window is told";
    // Taking does not use up the payload, so a page that asks twice gets the same report both
    // times.
    for (int i = 0; i < 2; ++i) {
        take = program.invoke("report", "take_report_payload", base::Json::object());
        EXPECT_EQ(take.value["title"], "Second");
        EXPECT_EQ(take.value["accountId"], "u");
    }
}

}  // namespace
