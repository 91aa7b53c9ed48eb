#pragma once
// Writing a command's one answer. A success carries the result's JSON; a failure
// carries the error text as a JSON string, or a structured error as an object.
#include <expected>
#include <string_view>

#include "base/json.hpp"
#include "base/json_text.hpp"
#include "base/result.hpp"
#include "shell/reply.hpp"

namespace shell {

// Compact JSON. A result that cannot be written (broken UTF-8 in a string) turns
// into a failure "JSON error: <what the writer said>".
shell::Reply success_reply(const base::Json& result);
// The text as a JSON string, unchanged.
shell::Reply error_reply(std::string_view text);
// The object as JSON; should it not be writable, the writer's description as a string.
shell::Reply error_object_reply(const base::Json& object);

// An error text answers as a string.
void answer(const shell::ReplyChannel& reply, const base::Result<base::Json>& outcome);
// A result written as text already answers those bytes.
void answer(const shell::ReplyChannel& reply, base::Result<base::JsonText> outcome);
// Success answers null.
void answer(const shell::ReplyChannel& reply, const base::Status& outcome);
// A structured error answers as its object.
void answer_object_error(const shell::ReplyChannel& reply, const std::expected<base::Json, base::Json>& outcome);

}  // namespace shell
