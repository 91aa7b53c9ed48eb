/*
 * Turns a command's outcome into a Reply and sends it through the call's channel. The answer
 * functions choose a success or an error builder by whether the outcome holds a value, and a
 * result that cannot be written as JSON still goes out, as a failure. What send returns is
 * dropped, so a second answer to the same call disappears silently.
 */
#include "shell/replies.hpp"

#include <string>
#include <utility>

namespace shell {

namespace {

// Error texts can quote what a page sent, broken bytes included; the failure
// itself must always be writable, so those bytes are replaced rather than refused.
std::string json_string(std::string_view text) {
    // With the default handler, dump throws on invalid UTF-8. The -1 keeps the text on one line.
    return base::Json(std::string(text)).dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

}  // namespace

shell::Reply success_reply(const base::Json& result) {
    auto text = base::to_compact_json(result);
    if (!text) return shell::Reply{false, json_string("JSON error: " + text.error())};
    return shell::Reply{true, std::move(*text)};
}

shell::Reply error_reply(std::string_view text) { return shell::Reply{false, json_string(text)}; }

shell::Reply error_object_reply(const base::Json& object) {
    auto text = base::to_compact_json(object);
    if (!text) return shell::Reply{false, json_string(text.error())};
    return shell::Reply{false, std::move(*text)};
}

void answer(const shell::ReplyChannel& reply, const base::Result<base::Json>& outcome) {
    reply.send(outcome ? success_reply(*outcome) : error_reply(outcome.error()));
}

void answer(const shell::ReplyChannel& reply, base::Result<base::JsonText> outcome) {
    // The text goes out without being parsed or checked, so it must already be valid JSON.
    reply.send(outcome ? shell::Reply{true, std::move(outcome->text)} : error_reply(outcome.error()));
}

void answer(const shell::ReplyChannel& reply, const base::Status& outcome) {
    // A Status carries no value, so nullptr stands in and the page receives the text "null".
    reply.send(outcome ? success_reply(nullptr) : error_reply(outcome.error()));
}

void answer_object_error(const shell::ReplyChannel& reply, const std::expected<base::Json, base::Json>& outcome) {
    reply.send(outcome ? success_reply(*outcome) : error_object_reply(outcome.error()));
}

}  // namespace shell
