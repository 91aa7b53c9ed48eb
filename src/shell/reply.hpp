#pragma once
// The one answer to a page's command call, and the one-shot channel that carries it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shell {

// success: `json` is the result's JSON text. failure: `json` is the error value's
// JSON text (a string, or an object for the structured failures).
struct Reply {
    bool success = false;
    std::string json;
};

using Responder = std::function<void(Reply)>;

// Copies share one responder; whichever copy answers first takes it, so a call is
// answered at most once. The shell keeps a copy to answer calls nobody took.
class ReplyChannel {
public:
    ReplyChannel() = default;
    explicit ReplyChannel(Responder responder)
        : slot_(std::make_shared<Slot>(std::move(responder))) {}

    // False when the call was already answered (or the channel is empty).
    bool send(Reply reply) const {
        if (!slot_) return false;
        Responder taken;
        {
            std::lock_guard guard(slot_->mutex);
            if (!slot_->responder) return false;
            taken = std::move(*slot_->responder);
            slot_->responder.reset();
        }
        taken(std::move(reply));
        return true;
    }

    bool answered() const {
        if (!slot_) return true;
        std::lock_guard guard(slot_->mutex);
        return !slot_->responder.has_value();
    }

private:
    struct Slot {
        explicit Slot(Responder r) : responder(std::move(r)) {}
        std::mutex mutex;
        std::optional<Responder> responder;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace shell
