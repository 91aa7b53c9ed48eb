/*
 * Tests opening external URLs, logging a fusion bubble resolution, reporting recent input and
 * describing the runtime environment. Where a service is needed, a test registers a fake one in a
 * bare app with manage(), calls the function and compares the answer with exact text or JSON. No
 * browser is started and no real input is read. Table rows build their own app or log capture, so
 * nothing carries over from one row to the next.
 */
#include "system/desktop_queries.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"
#include "support/bare_app.hpp"
#include "support/log_capture.hpp"

namespace {

// An app whose opener records what would have been opened instead of starting a browser.
struct RecordingOpener {
    // The handler captures `this`, so the object must stay where it was built. It notes the URL
    // before looking at `failure`, which means a refused URL is still recorded as having reached
    // the handler.
    RecordingOpener() {
        bare.app.manage(std::make_shared<shell::UrlHandler>(shell::UrlHandler{[this](const std::string& url) -> base::Status {
            opened.push_back(url);
            if (failure) return base::fail(*failure);
            return base::ok();
        }}));
    }
    testing_support::BareApp bare;
    // Refers into `bare` and therefore has to be declared after it.
    const shell::App& app = bare.app;
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

// Gives the same answer at each call; nullopt plays a clock that cannot tell the idle time.
struct FixedIdleClock : platform::IdleClock {
    explicit FixedIdleClock(std::optional<std::uint64_t> idle) : value(idle) {}
    std::optional<std::uint64_t> idle_ms() override { return value; }
    std::optional<std::uint64_t> value;
};

TEST(OpenExternalUrl, OnlyWebAndMailAddressesReachTheOpener) {
    struct Case {
        const char* url;
        const char* opened;  // nullptr: refused
        const char* error;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d", nullptr},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", nullptr},
        {"  HTTPS://Example.COM/Path \n", "HTTPS://Example.COM/Path", nullptr},
        {"mailto:someone@example.com?subject=Hi", "mailto:someone@example.com?subject=Hi", nullptr},
        {"MailTo:", "MailTo:", nullptr},
        {"file:///etc/passwd", nullptr, "Unsupported URL scheme: file:///etc/passwd"},
        {"ftp://example.com", nullptr, "Unsupported URL scheme: ftp://example.com"},
        {"javascript:alert(1)", nullptr, "Unsupported URL scheme: javascript:alert(1)"},
        {" Tel:123 ", nullptr, "Unsupported URL scheme: Tel:123"},
        {"https:/example.com", nullptr, "Unsupported URL scheme: https:/example.com"},
        {"example.com", nullptr, "Unsupported URL scheme: example.com"},
        {"", nullptr, "Unsupported URL scheme: "},
        {" \t ", nullptr, "Unsupported URL scheme: "},
        // Blanks are the handler's to read: a mail subject keeps its words.
        {"mailto:someone@example.com?subject=Weekly report&body=See you soon",
         "mailto:someone@example.com?subject=Weekly report&body=See you soon", nullptr},
        {"mailto:a@b.c?subject=\u65e5\u672c\u3000\u8a9e", "mailto:a@b.c?subject=\u65e5\u672c\u3000\u8a9e", nullptr},
        {"https://example.com/a b", "https://example.com/a b", nullptr},
        // The right scheme, but hiding characters, breaking lines or turning into a slash.
        {"mailto:a@b.c?subject=a\tb", nullptr, "Failed to open URL: Not allowed to open url mailto:a@b.c?subject=a\tb"},
        {"mailto:a@b.c?subject=a\r\nBcc: x@y.z", nullptr,
         "Failed to open URL: Not allowed to open url mailto:a@b.c?subject=a\r\nBcc: x@y.z"},
        {"https://x/\u202egpj.exe", nullptr, "Failed to open URL: Not allowed to open url https://x/\u202egpj.exe"},
        {"https://x/a\u200bb", nullptr, "Failed to open URL: Not allowed to open url https://x/a\u200bb"},
        {"https://x/a\u00adb", nullptr, "Failed to open URL: Not allowed to open url https://x/a\u00adb"},
        {"https://x/a\u2066b", nullptr, "Failed to open URL: Not allowed to open url https://x/a\u2066b"},
        {"https://x/a\xff" "b", nullptr, "Failed to open URL: Not allowed to open url https://x/a\xff" "b"},
        {"http://evil.com\\@good.com", nullptr, "Failed to open URL: Not allowed to open url http://evil.com\\@good.com"},
    };
    for (const auto& c : cases) {
        // A new opener for each row, so `opened` holds only what this URL caused.
        RecordingOpener opener;
        auto status = system_integration::open_external_url(opener.app, c.url);
        if (c.opened) {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a successful status.
            EXPECT_TRUE(status.has_value()) << c.url << ": " << status.error();
            // Comparing with a one-element list checks the text and also that the handler was
            // called exactly once.
            EXPECT_EQ(opener.opened, std::vector<std::string>{c.opened}) << c.url;
        } else {
            // ASSERT leaves the test here, because the next line reads error(), which needs a
            // failed status.
            ASSERT_FALSE(status.has_value()) << c.url;
            EXPECT_EQ(status.error(), c.error);
            // A refusal must happen before the handler is called; an error returned after opening
            // would not be enough.
            EXPECT_TRUE(opener.opened.empty()) << c.url;
        }
    }
}

TEST(OpenExternalUrl, TheSystemsRefusalIsPassedOn) {
    RecordingOpener opener;
    // The address itself is acceptable, so the error can only come from the handler. Its text must
    // come back behind the "Failed to open URL: " prefix.
    opener.failure = "no application is registered as handling this file";
    auto status = system_integration::open_external_url(opener.app, "mailto:a@b.c");
    EXPECT_EQ(status.error(), "Failed to open URL: no application is registered as handling this file");
}

TEST(FusionBubbleResolution, OnlyTheExactWordsAreLogged) {
    struct Case {
        const char* resolution;
        bool accepted;
    };
    // Neither case nor blanks are forgiven here, unlike the URL scheme above: "Join" and "timeout
    // " are both refused.
    const Case cases[] = {
        {"join", true}, {"timeout", true}, {"Join", false}, {" join", false},
        {"timeout ", false}, {"", false}, {"cancel", false},
    };
    for (const auto& c : cases) {
        // Built inside the loop so that lines() holds this row's output alone; the sink is removed
        // again before the next row.
        testing_support::LogCapture logs;
        auto status = system_integration::log_fusion_bubble_resolution(c.resolution);
        if (c.accepted) {
            EXPECT_TRUE(status.has_value());
            // The full list is compared, so one extra log line fails the row as well.
            EXPECT_EQ(logs.lines(), std::vector<std::string>{std::string("[Pembly][Fusion] stage=native-command resolution=") +
                                                             c.resolution});
        } else {
            EXPECT_EQ(status.error(), std::string("invalid fusion bubble resolution: ") + c.resolution);
            EXPECT_TRUE(logs.lines().empty()) << c.resolution;
        }
    }
}

TEST(RecentInputActivity, AnswersTheIdleClockOrUnavailable) {
    // No idle clock is registered in this app, which must give the same answer as a clock that
    // returns nullopt. The temporary app lives until the end of the statement.
    EXPECT_EQ(system_integration::get_recent_input_activity(testing_support::BareApp().app).dump(),
              R"({"available":false,"idleMs":null})");
    struct Case {
        std::optional<std::uint64_t> idle;
        const char* json;
    };
    // The reported time is capped at 4294967295, the largest 32-bit unsigned value. 4294967296 * 3
    // = 12884901888 would wrap to 0 if it were merely cut to 32 bits, which would look like input
    // just now; the row expects the cap instead.
    const Case cases[] = {
        {0, R"({"available":true,"idleMs":0})"},
        {1234, R"({"available":true,"idleMs":1234})"},
        {4294967295ULL, R"({"available":true,"idleMs":4294967295})"},
        {4294967296ULL * 3, R"({"available":true,"idleMs":4294967295})"},
        {std::nullopt, R"({"available":false,"idleMs":null})"},
    };
    for (const auto& c : cases) {
        testing_support::BareApp bare;
        // The interface type is named explicitly so that the clock is registered as
        // platform::IdleClock, not under the type of the fake.
        bare.app.manage<platform::IdleClock>(std::make_shared<FixedIdleClock>(c.idle));
        EXPECT_EQ(system_integration::get_recent_input_activity(bare.app).dump(), c.json);
    }
}

TEST(DesktopRuntimeEnvironment, TellsTheTruthInItsFixedKeyOrder) {
    auto runtime = std::make_shared<runtime::Runtime>(std::make_shared<runtime::ManualClock>(), 2);
    const auto record = system_integration::get_desktop_runtime_environment(*runtime);
    std::vector<std::string> keys;
    // Gathers the keys in iteration order, so the comparison below covers their order and also
    // catches a key added or missing.
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"architecture", "deviceModel", "logicalCpuCount", "memoryMb", "osName",
                                              "osVersion"}));
    EXPECT_EQ(record["osName"], "linux");
#if defined(__x86_64__)
    // Checked only in builds for this processor; other builds leave the value untested.
    EXPECT_EQ(record["architecture"], "x86_64");
#endif
    // ASSERT, because get() on the next line needs a number. The count depends on the machine, so
    // only a lower bound can be tested.
    ASSERT_TRUE(record["logicalCpuCount"].is_number_unsigned());
    EXPECT_GE(record["logicalCpuCount"].get<std::uint64_t>(), 1u);
    // Unknown values are present as null rather than left out, in keeping with the six keys
    // expected above.
    EXPECT_TRUE(record["deviceModel"].is_null() && record["memoryMb"].is_null() && record["osVersion"].is_null());
    // The version that takes a runtime and the one called directly must give the same record.
    EXPECT_EQ(record, system_integration::desktop_runtime_environment());
}

}  // namespace
