#pragma once
// The commands of the pet media cache: downloads into the cache, what is
// ready, and the repairs. Downloads and file work run on the blocking pool so
// a long keying run never holds up the runtime's workers.
#include <array>

#include "commands/command_row.hpp"
#include "media/pet_asset_download.hpp"

namespace commands {

inline constexpr std::array kMediaCommandRows = {
    blocking_row<"cache_remote_pet_asset", media::cache_remote_pet_asset, in::App,
                 in::Optional<"accountUid", shell::text_value>, in::Text<"petId">, in::Text<"url">, in::Text<"kind">,
                 in::Text<"operationId">, in::Text<"slot">, in::Text<"extension">, in::I64<"version">>(),
};

}  // namespace commands
