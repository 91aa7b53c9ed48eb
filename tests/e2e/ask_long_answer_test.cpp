// Long answers in the Ask window of the real program. All the windows' pages share one web
// process, so a page busy laying out an answer leaves every window unanswered. While an
// unbroken word of 10 MB, 10 MB of words and line ends, or 5 MB in 5,000 pieces of 1 KB
// arrive, the Ask, main and pet pages keep answering; the panel shows the answer's first
// part and says the rest is too long to show, and the whole answer is saved as a file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ask_page.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Far above what a page answering at all needs, far below the minutes a page laying out
// a whole long answer takes; the benchmark holds the pages to a second.
constexpr auto kProbeLimit = 10s;
// The part of an answer the panel lays out, in characters.
constexpr std::size_t kShownChars = 256 * 1024;

class AskLongAnswers : public e2e::AskPageTest {
protected:
    // How long `window`'s page took to run a script; kProbeLimit and more when it did not.
    Clock::duration probe(const std::string& window, const std::string& script, std::string& answer) {
        const auto asked = Clock::now();
        answer = evaluate("probe-" + std::to_string(probes_++), window, script, kProbeLimit);
        return answer == "(no result)" ? Clock::duration(kProbeLimit) : Clock::now() - asked;
    }

    // Sends `message` and probes the three pages in turn until the answer it asked for is
    // whole: answers the longest wait of a probe, and what the Ask page shows of it.
    std::pair<Clock::duration, std::string> answer_while_probing(const std::string& message) {
        const auto before =
            nlohmann::json::parse(evaluate("count-" + std::to_string(probes_), "ask",
                                           "return document.querySelectorAll('.ask-assistant').length;"),
                                  nullptr, false);
        const std::string answers_before = before.is_object() && before.contains("ok") ? before["ok"].dump() : "0";
        evaluate("send-" + std::to_string(probes_), "ask",
                 "const composer = document.querySelector('.ask-composer');"
                 "composer.value = '" +
                     message + "'; document.querySelector('.ask-send').click(); return true;");
        // The answer has begun once the panel has made a message for it.
        const std::string shown =
            "const answers = [...document.querySelectorAll('.ask-assistant')];"
            "const answer = answers.length > " +
            answers_before +
            " ? answers.pop() : null;"
            "return !!answer && document.querySelector('.ask-stop').hidden && "
            "[answer.querySelector('.ask-text')?.textContent.length,"
            " answer.querySelectorAll('.ask-too-long').length];";
        Clock::duration longest{};
        std::string answer;
        const auto deadline = Clock::now() + 60s;
        for (int round = 0; Clock::now() < deadline; ++round) {
            for (const char* window : {"main", "pet"}) {
                std::string ignored;
                longest = std::max(longest, probe(window, "return true;", ignored));
            }
            longest = std::max(longest, probe("ask", shown, answer));
            if (answer != R"({"ok":false})" && round > 0) break;
            std::this_thread::sleep_for(200ms);
        }
        return {longest, answer};
    }

    int probes_ = 0;
};

std::string seconds(Clock::duration duration) {
    return std::to_string(std::chrono::duration<double>(duration).count()) + " s";
}

#ifdef PEMBLY_E2E_HOOKS_BUILT
TEST_F(AskLongAnswers, EveryPageKeepsAnsweringWhileALongAnswerArrivesAndTheWholeOfItCanBeSaved) {
    ASSERT_NO_FATAL_FAILURE(open_signed_in_panel());

    const nlohmann::json whole_shown = {{"ok", {kShownChars, 1}}};
    for (const std::string message :
         {"long answer word 10485760", "long answer lines 10485760", "long answer deltas 5242880"}) {
        const auto [longest, shown] = answer_while_probing(message);
        EXPECT_LT(longest, kProbeLimit) << message << ": a page went " << seconds(longest) << " without answering";
        EXPECT_EQ(shown, whole_shown.dump()) << message << "\n" << session.program_log();
        if (message.find("word") == std::string::npos) continue;

        // The whole of the word goes where the user points the save dialog.
        const fs::path target = session.home() / "answer.txt";
        evaluate("save", "ask", "[...document.querySelectorAll('.ask-save-answer')].pop().click(); return true;");
        ASSERT_TRUE(save_through_dialog(target)) << session.program_log();
        ASSERT_TRUE(session.wait_until([&] { return fs::exists(target); }, 20s)) << session.program_log();
        EXPECT_TRUE(session.wait_until([&] { return fs::file_size(target) == 10485760; }, 10s));
        std::ifstream in(target);
        std::stringstream saved;
        saved << in.rdbuf();
        EXPECT_EQ(saved.str(), std::string(10485760, 'w'));
    }
    const fs::path artifacts(PEMBLY_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    if (auto ask = session.window_labelled("ask"))
        (void)session.screenshot(ask->id, artifacts / "ask-long-answers.png");
}
#endif

}  // namespace
