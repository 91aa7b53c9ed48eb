// The command bodies: who may call them, the script switch, and the fixed answers.
#include "devices/device_commands.hpp"

#include <gtest/gtest.h>

#include "driver/harness.hpp"
#include "support/temp_home.hpp"

namespace {

using base::Json;

// Replies are compared with this whole object, so a changed code, changed wording or extra field
// fails the test.
Json error_object(const char* code, const char* message) { return Json{{"code", code}, {"message", message}}; }

TEST(DeviceCommands, OnlyTheMainWindowMayUseTheTools) {
    testing_support::TempHome home;
    const Json refusal = error_object("permission_required", "device tools are only available to the main window");
    // The empty name stands for a caller without a label and is refused like the named windows.
    for (const char* caller : {"pet", "ask", "reminder", "report", "screensaver", "assistant-tutorial", ""}) {
        EXPECT_EQ(devices::fs_list_command(caller, {"~"}, {"~"}).error(), refusal) << caller;
        EXPECT_EQ(devices::battery_get_command(caller).error(), refusal) << caller;
    }
    // The arguments are those refused above, so only the caller's name makes the difference.
    EXPECT_TRUE(devices::fs_list_command("main", {"~"}, {"~"}));
    // The report window may copy text; Ask may ask where the user is.
    EXPECT_EQ(devices::clipboard_write_command("report", {"x"}).error(),
              error_object("unsupported", "clipboard.write is macOS only"));
    // The report window got as far as the unsupported answer, but this one is refused: the caller
    // is checked before the platform's answer is given.
    EXPECT_EQ(devices::clipboard_write_command("pet", {"x"}).error(), refusal);
    EXPECT_EQ(devices::assistant_location_command("pet", shell::App()).error(), refusal);
    devices::DeviceToolsState state;
    // A refused call must leave the switch alone. The state starts out enabled, so the next check
    // would catch a change to false.
    EXPECT_EQ(devices::set_device_script_enabled("ask", state, false).error(), refusal);
    EXPECT_TRUE(state.script_enabled);
}

// The location tools ask the desktop's location service: what the simulated desktop is
// told is what the assistant sees.
TEST(DeviceCommands, LocationComesFromTheDesktopsLocationService) {
    testing_support::TempHome home;
    driver::Harness harness;
    // Commands are invoked only after the start.
    harness.start();
    struct Case {
        const char* what;
        platform::LocationAccess access;
        std::optional<platform::GeoPosition> position;
        const char* status;
    };
    const Case cases[] = {
        {"allowed with a fix", platform::LocationAccess::allowed, platform::GeoPosition{48.8566, 2.3522, 30, 1.7e9},
         "available"},
        {"denied", platform::LocationAccess::denied, std::nullopt, "denied"},
        {"never asked", platform::LocationAccess::unspecified, std::nullopt, "unavailable"},
        {"allowed without a fix", platform::LocationAccess::allowed, std::nullopt, "unavailable"},
    };
    for (const auto& c : cases) {
        // One harness serves the whole table, so each case replaces both the access and the
        // position left by the one before.
        harness.location().set(c.access, c.position);
        auto reply = harness.invoke("ask", "get_assistant_location", Json::object());
        // Being denied or having no fix is still a successful reply; the status field carries the
        // outcome.
        ASSERT_TRUE(reply.ok) << c.what << ": " << reply.value.dump();
        EXPECT_EQ(reply.value["status"], c.status) << c.what;
    }
    // The last case left no position, so a fix is set again before the main window reads it.
    harness.location().set(platform::LocationAccess::allowed, platform::GeoPosition{48.8566, 2.3522, 30, 1.7e9});
    auto reading = harness.invoke("main", "device_location_get", Json::object());
    ASSERT_TRUE(reading.ok) << reading.value.dump();
    // The fix is coarsened to two decimals: 48.8566 becomes 48.86.
    EXPECT_EQ(reading.value["latitude"], 48.86);
    // The fix's own 30 is not passed on. Rounding to a hundredth of a degree can move the latitude
    // by some 550 metres, so 30 would promise too much.
    EXPECT_EQ(reading.value["accuracyMeters"], 1500);
}

TEST(DeviceCommands, ScriptSwitchGatesTheScriptTools) {
    devices::DeviceToolsState state;
    const Json disabled = error_object("capability_not_allowed", "script execution is disabled in settings");
    // The reply is the switch's new value, not a bare success.
    EXPECT_EQ(*devices::set_device_script_enabled("main", state, false), Json(false));
    devices::ScriptArgs args;
    args.script = "echo never";
    EXPECT_EQ(devices::script_shell_command("main", state, args, {}).error(), disabled);
    EXPECT_EQ(devices::script_jxa_command("main", state, args, {}).error(), disabled);
    EXPECT_EQ(devices::browser_eval_command("main", state, {}).error(), disabled);
    // The script switch is still off here, yet the answer is about the platform: this command is
    // not held back by it.
    EXPECT_EQ(devices::pim_command("main", {"mail.send", nullptr}).error(),
              error_object("unsupported", "mail/calendar/reminders is macOS only"));
    EXPECT_EQ(*devices::set_device_script_enabled("main", state, true), Json(true));
    // The same call answered that scripts are disabled while the switch was off, so the switch is
    // checked before the platform's answer.
    EXPECT_EQ(devices::script_jxa_command("main", state, args, {}).error(),
              error_object("unsupported", "script.jxa is macOS only"));
    EXPECT_EQ(devices::browser_eval_command("main", state, {}).error(),
              error_object("unsupported", "browser.eval is macOS only"));
}

TEST(DeviceCommands, ToolsWithoutACounterpartAnswerTheirWords) {
    struct Case {
        devices::ToolAnswer answer;
        const char* message;
    };
    // The list is built before the loop starts, so every command has already answered when the
    // first comparison runs.
    for (const auto& c : {
             Case{devices::battery_get_command("main"), "battery.get is macOS only"},
             Case{devices::browser_open_command("main", {}), "browser.open is macOS only"},
             Case{devices::browser_close_command("main", {}), "browser.close is macOS only"},
             Case{devices::browser_read_command("main", {}), "browser.read is macOS only"},
             Case{devices::browser_tabs_command("main", {}), "browser.tabs is macOS only"},
             Case{devices::browser_screenshot_command("main", {}), "browser.screenshot is macOS only"},
             Case{devices::clipboard_read_command("main", {}), "clipboard.read is macOS only"},
             Case{devices::sdef_get_command("main", {"Finder", 1}), "sdef.get is macOS only"},
             Case{devices::fs_ocr_command("main", {"/nowhere", 1}, {}), "fs.ocr is macOS only"},
         }) {
        // The code is the same for each tool and only the message differs. The path given to
        // fs.ocr does not matter, since the refusal is about the platform and not the file.
        EXPECT_EQ(c.answer.error(), error_object("unsupported", c.message));
    }
}

}  // namespace
