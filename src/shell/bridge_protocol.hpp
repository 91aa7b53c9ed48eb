#pragma once
// The native end of a window's page bridge, the same on every desktop. A page sends its
// messages as JSON text: {kind:"invoke", cmd, payload?} is answered {"ok": result} or
// {"err": error}; {kind:"listen"|"unlisten", event} and {kind:"emit", event, payload?,
// target?} are answered null. Anything else, and any message from a page that is not of
// our origin, is refused with an error. The backend carries the text in and the answer
// back; the page's half of the bridge is web/src/bridge/.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/backend.hpp"
#include "shell/reply.hpp"

namespace shell {

// What a page's message is answered with.
struct BridgeAnswer {
    enum class Kind {
        Text,   // `text` is the answer's JSON text
        Null,   // done, nothing to say
        Error,  // the message was refused; `text` says why
    };
    Kind kind = Kind::Null;
    std::string text;
};

// Carries one answer back to the page. A command's answer comes on whichever thread
// answers it; every other answer comes before `handle` returns.
using BridgeReply = std::function<void(BridgeAnswer)>;

// One window's end. Not thread-safe: the backend calls it on its main thread.
class BridgeEndpoint {
public:
    explicit BridgeEndpoint(std::string label) : label_(std::move(label)) {}

    // One message as the window's page sent it (empty when it was not text).
    // `of_our_origin`: the window shows a page of our origin now.
    void handle(std::string_view text, bool of_our_origin, const BackendCallbacks& callbacks, BridgeReply reply);

    // A command call of the page, which `responder` answers.
    void invoke(std::string name, base::Json payload, const BackendCallbacks& callbacks, Responder responder) const;

    // Whether the page listens to `event`: only those events cross over to it.
    bool listens_to(std::string_view event) const { return listened_.contains(event); }
    // A new document has no listeners yet.
    void page_replaced() { listened_.clear(); }

private:
    void refuse(const BridgeReply& reply, const char* why) const;

    std::string label_;
    std::set<std::string, std::less<>> listened_;
};

// PEMBLY_TRACE_BRIDGE=1 logs each page call and emission, and each event sent to a page,
// by name (never a payload): how end-to-end tests see the bridge work, and how an idle
// program shows what still wakes its pages.
bool tracing_bridge();

// How a backend hands a page an event or a channel message: a function whose text never
// changes, called with the delivery as two string arguments, `target` and `json`. A script
// written out per delivery is compiled anew for each one, and the engine keeps what it
// compiled, so a page sent events for hours would grow with every one of them.
struct PageDelivery {
    std::string_view body;
    std::string target;  // the event's name, or the channel's id
    std::string json;    // the payload as JSON text
};
PageDelivery event_delivery(const std::string& event, std::string payload_json);
PageDelivery channel_delivery(std::uint64_t id, std::string message_json);

}  // namespace shell
