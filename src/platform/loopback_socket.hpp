#pragma once
// TCP on the IPv4 loopback address for one-shot local servers (the sign-in
// callback): a listener on a port the system picks and the connections it
// accepts. Every wait is bounded by the caller, so a server loop can look at
// its own deadline and cancel flag between waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace platform {

class LoopbackConnection {
public:
    enum class ReadState { Data, TimedOut, Closed };
    struct ReadResult {
        ReadState state = ReadState::TimedOut;
        std::size_t bytes = 0;
    };

    explicit LoopbackConnection(int fd) : fd_(fd) {}
    ~LoopbackConnection();
    LoopbackConnection(LoopbackConnection&& other) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Reads what arrives within `wait`: some bytes, nothing (TimedOut) or the
    // peer's end of the stream (Closed). The error is the system's text.
    base::Result<ReadResult> read_some(std::span<char> buffer, std::chrono::milliseconds wait);
    // Writes every byte, waiting at most `wait` for room each time the peer is slow.
    base::Status write_all(std::string_view bytes, std::chrono::milliseconds wait);
    void close();

private:
    int fd_ = -1;
};

class LoopbackListener {
public:
    // Binds 127.0.0.1 on a port the system chooses and listens; never any other address.
    static base::Result<LoopbackListener> bind_ephemeral();

    ~LoopbackListener();
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    bool is_open() const { return fd_ >= 0; }

    // Waits up to `wait` for a connection; nothing when none came in that time.
    // The accepted connection does not block: its reads and writes take their own waits.
    base::Result<std::optional<LoopbackConnection>> accept(std::chrono::milliseconds wait);
    void close();

private:
    LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace platform
