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
        // The answer has begun once the panel has made a message for it, and its shown part
        // is drawn, a frame's part at a time, once the panel says the rest is too long.
        const std::string shown =
            "const answers = [...document.querySelectorAll('.ask-assistant')];"
            "const answer = answers.length > " +
            answers_before +
            " ? answers.pop() : null;"
            "return !!answer && document.querySelector('.ask-stop').hidden && "
            "answer.querySelector('.ask-too-long') !== null && "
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

// The text the stub sends for "long answer lines <size>": the same MiB of lines over and over.
std::string stub_lines(std::size_t size) {
    const std::string line = "All work and no play makes a long answer. All work and no play makes a long answer. \n";
    constexpr std::size_t kPiece = 1024 * 1024;
    std::string piece;
    while (piece.size() < kPiece) piece += line;
    piece.resize(kPiece);
    std::string whole;
    whole.reserve(size);
    for (std::size_t start = 0; start < size; start += kPiece) whole.append(piece, 0, std::min(kPiece, size - start));
    return whole;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
        EXPECT_EQ(file_text(target), std::string(10485760, 'w'));
    }
    const fs::path artifacts(PEMBLY_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    if (auto ask = session.window_labelled("ask"))
        (void)session.screenshot(ask->id, artifacts / "ask-long-answers.png");
}

// An answer whose text is larger than one message of a page to the native side can be
// (64 MiB, some 48 MiB of text as base64) still goes whole into the file the user chose.
TEST_F(AskLongAnswers, AnAnswerLargerThanOnePageMessageIsSavedWhole) {
    ASSERT_NO_FATAL_FAILURE(open_signed_in_panel());
    constexpr std::size_t kSize = 50 * 1024 * 1024;
    const auto [longest, shown] = answer_while_probing("long answer lines " + std::to_string(kSize));
    ASSERT_EQ(shown, nlohmann::json({{"ok", {kShownChars, 1}}}).dump()) << session.program_log();

    const fs::path target = session.home() / "long-answer.txt";
    evaluate("save", "ask", "[...document.querySelectorAll('.ask-save-answer')].pop().click(); return true;");
    ASSERT_TRUE(save_through_dialog(target)) << session.program_log();
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(target); }, 60s)) << session.program_log();
    const std::string saved = file_text(target);
    EXPECT_EQ(saved.size(), kSize);
    EXPECT_TRUE(saved == stub_lines(kSize)) << "the saved file differs from the answer";
    EXPECT_TRUE(ask_shows("return document.querySelector('.ask-note').textContent;",
                          nlohmann::json({{"ok", "Saved to " + target.string()}}).dump()));
}
#endif

}  // namespace
