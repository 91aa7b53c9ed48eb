// Ask in the real program while the service's usage route takes batches in and never
// answers. All the pages share the web engine's few connections to the service (six
// per host); a send of usage records that held its connection past its time-out would
// take one for good at each retry, and half an hour of retries would leave the Ask panel
// none to send a turn on. The main page's clock is moved forward half an hour in a few
// seconds (a test build's hook); turns keep making records on the way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#include "ask_page.hpp"

namespace {

using namespace std::chrono_literals;

// The answer the stand-in gives a "quick answer" at once.
constexpr const char* kQuickAnswer = "Here is what I found for you.";
// The main page's clock moves on this much at a time, with real time between the steps
// for its requests to go out and be dropped as they would be.
constexpr int kStepSeconds = 10;
constexpr int kRealPauseMs = 100;

class AskWhileUsageHangs : public e2e::AskPageTest {
protected:
    void before_start() override {
        usage_route = testing_support::UsageRoute::hangs;
        session.add_environment("PEMBLY_E2E_PAGE_CLOCK=main");
    }

    // Sends one more turn from the panel and waits for its answer to show.
    bool turn_answered() {
        ++turns_;
        evaluate("turn-" + std::to_string(turns_), "ask",
                 "const composer = document.querySelector('.ask-composer');"
                 "composer.value = 'quick answer'; document.querySelector('.ask-send').click(); return true;");
        return ask_shows(
            "return document.querySelector('.ask-stop').hidden && [...document.querySelectorAll("
            "'.ask-assistant .ask-text')].filter((p) => p.textContent === '" +
                std::string(kQuickAnswer) + "').length;",
            R"({"ok":)" + std::to_string(turns_) + "}");
    }

    // Moves the main page's clock `minutes` on; answers the whole minutes its clock moved.
    std::string advance_main_clock(int minutes) {
        const int steps = minutes * 60 / kStepSeconds;
        return evaluate("advance-" + std::to_string(++advances_), "main",
                        "const clock = window.__e2eClock; const from = Date.now();"
                        "for (let step = 0; step < " +
                            std::to_string(steps) + "; step++) {  await clock.advance(" +
                            std::to_string(kStepSeconds * 1000) + "); await clock.wait(" +
                            std::to_string(kRealPauseMs) +
                            "); }"
                            "return Math.floor((Date.now() - from) / 60000);",
                        120s);
    }

    std::size_t usage_sends() const { return requests_to("POST", "/api/analytics/events").size(); }

    int turns_ = 0;
    int advances_ = 0;
};

#ifdef PEMBLY_E2E_HOOKS_BUILT
TEST_F(AskWhileUsageHangs, TurnsAndNewChatReachTheServiceAfterHalfAnHourOfUnansweredUsageSends) {
    ASSERT_NO_FATAL_FAILURE(open_signed_in_panel());
    ASSERT_EQ(evaluate("clock", "main", "return typeof window.__e2eClock?.advance;"), R"({"ok":"function"})")
        << session.program_log();

    // A turn every five minutes of the main page's clock; each makes usage records.
    for (int minute = 0; minute < 30; minute += 5) {
        ASSERT_TRUE(turn_answered()) << "the turn at minute " << minute
                                     << " got no answer; usage sends so far: " << usage_sends()
                                     << ", held unanswered: " << stub->held_usage().held << "\n"
                                     << session.program_log();
        ASSERT_EQ(advance_main_clock(5), R"({"ok":5})");
    }

    // The usage sender kept trying all along, with the records the turns made.
    const auto sends = requests_to("POST", "/api/analytics/events");
    EXPECT_GE(sends.size(), 5U) << session.program_log();
    ASSERT_FALSE(sends.empty());
    EXPECT_NE(sends.back()["body"].get<std::string>().find("ask_message_sent"), std::string::npos);

    // Half an hour on, a turn is still sent and answered, and "New chat" reaches the service.
    EXPECT_TRUE(turn_answered()) << "usage sends: " << usage_sends() << ", held unanswered: " << stub->held_usage().held
                                 << "\n"
                                 << session.program_log();
    evaluate("new-chat", "ask", "document.querySelector('.ask-new-chat').click(); return true;");
    EXPECT_TRUE(session.wait_until([&] { return !requests_to("DELETE", "/api/assistant/conversation").empty(); }, 20s))
        << session.program_log();

    // Each unanswered send was let go at its time-out: the service never held more than
    // one or two of them at a time, far from the engine's six.
    const auto held = stub->held_usage();
    EXPECT_LE(held.most, 2) << "usage sends: " << usage_sends();
    std::cout << "usage sends: " << usage_sends() << ", held at most: " << held.most << ", held now: " << held.held
              << "\n";
}
#endif

}  // namespace
