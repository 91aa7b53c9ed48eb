/*
 * Answers three page calls by reading their text inputs and handing them to the main window code.
 * Each adapter returns at the first input that fails, having sent that error, so the window is not
 * touched on incomplete input. The two opening commands share show_main_window and differ in which
 * of its two targets they fill.
 */
#include "commands/main_window_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "core/main_window.hpp"

namespace commands {

void get_main_window_presentation_id_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "get_main_window_presentation_id";
    auto window = read_calling_window({kName, "window", call});
    if (!window) return call.reply.send(error_reply(window.error())), void();
    // Only the main page learns which presentation it is showing.
    if (window->label() != "main") {
        // A call from another window still gets a reply, a failed result, so its page is not left
        // waiting.
        return answer(call.reply, base::Result<base::Json>(
                                      base::fail("main presentation can only be queried by the main window")));
    }
    answer(call.reply, base::Result<base::Json>(base::Json(core::main_window_presentation_id())));
}

void open_skill_learning_panel_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "open_skill_learning_panel";
    auto pet_id = read_text({kName, "petId", call});
    if (!pet_id) return call.reply.send(error_reply(pet_id.error())), void();
    auto skill_id = read_text({kName, "skillId", call});
    if (!skill_id) return call.reply.send(error_reply(skill_id.error())), void();
    // The empty second argument is the place of the learning target. This command fills only the
    // third, the detail target, which needs no operation id.
    answer(call.reply, core::show_main_window(call.app, std::nullopt,
                                              core::SkillDetailTarget{std::move(*pet_id), std::move(*skill_id)}));
}

// The ids are read in the order petId, skillId, startOperationId, and the first failure decides
// the error the page sees.
void open_skill_lesson_from_reminder_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "open_skill_lesson_from_reminder";
    auto pet_id = read_text({kName, "petId", call});
    if (!pet_id) return call.reply.send(error_reply(pet_id.error())), void();
    auto skill_id = read_text({kName, "skillId", call});
    if (!skill_id) return call.reply.send(error_reply(skill_id.error())), void();
    auto operation_id = read_text({kName, "startOperationId", call});
    if (!operation_id) return call.reply.send(error_reply(operation_id.error())), void();
    // Here the learning target is filled and the detail target stays empty, the reverse of
    // open_skill_learning_panel_adapter.
    answer(call.reply, core::show_main_window(call.app,
                                              core::SkillLearningTarget{std::move(*pet_id), std::move(*skill_id),
                                                                        std::move(*operation_id)},
                                              std::nullopt));
}

}  // namespace commands
