/*
 * Checks and routes the messages a window's page sends, and builds the scripts that carry events
 * and channel messages back to it. `handle` parses a message, then passes a command to the
 * backend's callback, updates the window's set of listened events, or hands on an emission. Each
 * path through `handle` either answers at once or moves the reply into a responder that the
 * command's handler calls later.
 */
#include "shell/bridge_protocol.hpp"

#include <cstdlib>
#include <optional>

#include "base/log.hpp"

namespace shell {

// The environment is read once, on the first call, so a later change has no effect. Being set is
// enough: the value itself is not looked at.
bool tracing_bridge() {
    static const bool on = std::getenv("PEMBLY_TRACE_BRIDGE") != nullptr;
    return on;
}

void BridgeEndpoint::refuse(const BridgeReply& reply, const char* why) const {
    base::log_line("shell", std::string("ignored a page message of window `") + label_ + "`: " + why);
    reply(BridgeAnswer{BridgeAnswer::Kind::Error, why});
}

void BridgeEndpoint::handle(std::string_view text, bool of_our_origin, const BackendCallbacks& callbacks,
                            BridgeReply reply) {
    // Whatever the message says, the caller is this window's own page, and only
    // while it shows our origin.
    if (!of_our_origin) return refuse(reply, "the page is not of the program's origin");
    auto parsed = base::parse_json(text);
    // The order matters: members are looked up only once the text has parsed and turned out to be
    // an object.
    if (!parsed || !parsed->is_object() || !(*parsed)["kind"].is_string()) return refuse(reply, "malformed message");
    auto& message = *parsed;
    const std::string kind = message["kind"].get<std::string>();
    if (kind == "invoke" && message["cmd"].is_string()) {
        std::string trace_line;
        if (tracing_bridge()) {
            trace_line = "window `" + label_ + "` invoked `" + message["cmd"].get<std::string>() + "`: ";
        }
        // `reply` is moved away here, so this branch must return without touching it again.
        // `answer.json` is already JSON text and is pasted in as it stands: a successful `null`
        // becomes {"ok":null}.
        Responder respond = [reply = std::move(reply), trace_line](Reply answer) {
            if (!trace_line.empty()) base::log_line("shell", trace_line + (answer.success ? "ok" : "error"));
            reply(BridgeAnswer{BridgeAnswer::Kind::Text,
                               std::string(answer.success ? "{\"ok\":" : "{\"err\":") + answer.json + "}"});
        };
        base::Json payload = message.contains("payload") ? std::move(message["payload"]) : base::Json::object();
        return invoke(message["cmd"].get<std::string>(), std::move(payload), callbacks, std::move(respond));
    }
    // The set holds a name once however often it is listened to, so one "unlisten" ends it. The
    // page's half counts its own callbacks and sends "unlisten" after the last.
    if ((kind == "listen" || kind == "unlisten") && message["event"].is_string()) {
        if (kind == "listen") listened_.insert(message["event"].get<std::string>());
        else listened_.erase(message["event"].get<std::string>());
        return reply(BridgeAnswer{});
    }
    if (kind == "emit" && message["event"].is_string()) {
        std::optional<std::string> target;
        if (message.contains("target")) {
            // A null target is refused too, not taken as absent.
            if (!message["target"].is_string()) return refuse(reply, "malformed message");
            target = message["target"].get<std::string>();
        }
        if (tracing_bridge()) {
            base::log_line("shell", "window `" + label_ + "` emitted `" + message["event"].get<std::string>() + "`");
        }
        // Without a callback the emission is dropped, and the page still gets its null answer.
        if (callbacks.on_page_emit) {
            callbacks.on_page_emit(label_, message["event"].get<std::string>(), std::move(target),
                                   message.contains("payload") ? std::move(message["payload"]) : base::Json(nullptr));
        }
        return reply(BridgeAnswer{});
    }
    refuse(reply, "malformed message");
}

void BridgeEndpoint::invoke(std::string name, base::Json payload, const BackendCallbacks& callbacks,
                            Responder responder) const {
    // The inner quotes make this a JSON string, as the responder pastes it straight after {"err":.
    if (!callbacks.on_invoke) return responder(Reply{false, "\"the program is not ready\""});
    callbacks.on_invoke(label_, std::move(name), std::move(payload), std::move(responder));
}

PageDelivery event_delivery(const std::string& event, std::string payload_json) {
    return {"window.__native&&window.__native.__event(target,JSON.parse(json));", event, std::move(payload_json)};
}

PageDelivery channel_delivery(std::uint64_t id, std::string message_json) {
    // Arguments travel as strings, but the page keys its channels by number, so id 7 goes out as
    // "7" and `Number` turns it back.
    return {"window.__native&&window.__native.__channel(Number(target),JSON.parse(json));", std::to_string(id),
            std::move(message_json)};
}

}  // namespace shell
