/*
 * Runs the commands on the account's pets and the local profiles behind one shared gate. Each
 * adapter calls admitted first, then reads its inputs through read_or_answer, and only then calls
 * into pets and answers with the result. Both helpers send the error themselves and return false,
 * so an adapter must simply return on false: sending again would answer the call twice. Because
 * the gate comes first, a page that is turned away gets the refusal even when its inputs are
 * malformed too.
 */
#include "commands/pet_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "pets/pet_cache_commands.hpp"
#include "pets/pet_profile_commands.hpp"

namespace commands {
namespace {

// Every pet command first makes sure the calling page may see pet data; a
// refused call is answered here and changes nothing.
bool admitted(const shell::CommandCall& call, std::string_view command) {
    // The window is looked up before its label can be judged, and a failed lookup counts as a
    // refusal.
    auto window = read_calling_window({command, "window", call});
    if (!window) {
        call.reply.send(error_reply(window.error()));
        return false;
    }
    // The label alone decides: pets::check_pet_data_caller returns a result whose error text
    // becomes the reply.
    if (auto allowed = pets::check_pet_data_caller(window->label()); !allowed) {
        call.reply.send(error_reply(allowed.error()));
        return false;
    }
    return true;
}

// Works for any input type because it looks only at success or error. The value stays in the
// caller's result, to be opened with a star after a true.
template <class T>
bool read_or_answer(const shell::CommandCall& call, const base::Result<T>& input) {
    if (input) return true;
    call.reply.send(error_reply(input.error()));
    return false;
}

}  // namespace

void get_user_pet_cache_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "get_user_pet_cache";
    if (!admitted(call, kName)) return;
    auto uid = read_text({kName, "uid", call});
    if (!read_or_answer(call, uid)) return;
    answer(call.reply, pets::get_user_pet_cache(call.app, *uid));
}

void set_user_pets_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "set_user_pets";
    if (!admitted(call, kName)) return;
    auto uid = read_text({kName, "uid", call});
    if (!read_or_answer(call, uid)) return;
    // The reader is applied to the list's elements. If the list cannot be read, set_user_pets is
    // not called, so no part of it is stored from here.
    auto pets = read_list<pets::CachedServerPet>({kName, "pets", call}, pets::read_cached_server_pet_value);
    if (!read_or_answer(call, pets)) return;
    answer(call.reply, pets::set_user_pets(call.app, *uid, std::move(*pets)));
}

void delete_user_pet_local_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "delete_user_pet_local";
    if (!admitted(call, kName)) return;
    auto server_id = read_text({kName, "serverId", call});
    if (!read_or_answer(call, server_id)) return;
    answer(call.reply, pets::delete_user_pet_local(call.app, *server_id));
}

// The server id is read before the override, so when both are bad the page is told about serverId.
void save_user_pet_override_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "save_user_pet_override";
    if (!admitted(call, kName)) return;
    auto server_id = read_text({kName, "serverId", call});
    if (!read_or_answer(call, server_id)) return;
    auto entry = read_record<pets::UserPetOverride>({kName, "petOverride", call}, pets::read_user_pet_override_value);
    if (!read_or_answer(call, entry)) return;
    // The override is moved out and must not be used after this call; the id is only passed on.
    answer(call.reply, pets::save_user_pet_override(call.app, *server_id, std::move(*entry)));
}

void switch_active_user_pet_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "switch_active_user_pet";
    if (!admitted(call, kName)) return;
    auto server_id = read_text({kName, "serverId", call});
    if (!read_or_answer(call, server_id)) return;
    answer(call.reply, pets::switch_active_user_pet(call.app, *server_id));
}

// With no page inputs to read, the gate is the only check before the cache is cleared.
void clear_active_user_pet_cache_adapter(shell::CommandCall call) {
    if (!admitted(call, "clear_active_user_pet_cache")) return;
    answer(call.reply, pets::clear_active_user_pet_cache(call.app));
}

void delete_pet_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "delete_pet";
    if (!admitted(call, kName)) return;
    auto pet_id = read_text({kName, "petId", call});
    if (!read_or_answer(call, pet_id)) return;
    answer(call.reply, pets::delete_pet(call.app, *pet_id));
}

void save_pet_profile_adapter(shell::CommandCall call) {
    constexpr std::string_view kName = "save_pet_profile";
    if (!admitted(call, kName)) return;
    // The whole profile arrives as one record, so a single error covers every field its reader
    // turns down.
    auto profile = read_record<pets::PetProfile>({kName, "profile", call}, pets::read_pet_profile_value);
    if (!read_or_answer(call, profile)) return;
    answer(call.reply, pets::save_pet_profile(call.app, std::move(*profile)));
}

}  // namespace commands
