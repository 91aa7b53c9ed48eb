#pragma once
// One running instance per user. A later launch hands its arguments and
// working folder to the running one over a private Unix socket and exits, so
// the user never ends up with two companions fighting over the same files.
#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// What a later launch asked for, as the running instance receives it.
struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;

    bool operator==(const SecondLaunch&) const = default;
};

// Where the instances of one user meet:
//   $XDG_RUNTIME_DIR/<identifier>/instance.sock when that variable names an
//   existing absolute folder, else /tmp/<identifier>-<uid>/instance.sock.
// Only the path is computed; acquire() creates and checks the folder.
base::Result<std::filesystem::path> instance_socket_path(std::string_view identifier);

// How long one hand-over may take and how often a later launch tries.
struct InstancePatience {
    std::chrono::milliseconds exchange{5000};
    int attempts = 3;
    std::chrono::milliseconds pause_between_attempts{250};
    // How long a launch waits for an instance that answered it is closing to be
    // gone; the quit holds a few seconds for its last writes.
    std::chrono::milliseconds closing{15000};
};

class SingleInstance {
public:
    // PrimaryUnresponsive: an instance is listening on the socket but would not
    // take this launch in any attempt. The caller must exit (with an error):
    // starting anyway would put two instances on the same files.
    enum class Role { Primary, ForwardedToPrimary, PrimaryUnresponsive };

    // Becomes the primary instance, or hands `self` to the live one and answers
    // ForwardedToPrimary with a null pointer (the caller then exits with 0).
    // An instance that answers it is closing is waited for (up to
    // `patience.closing`, until its connection ends) and then replaced.
    // The socket's folder is created with mode 0700 and refused when it belongs
    // to someone else or lets other users in. A socket left by a crashed
    // instance is replaced. `on_second_launch` runs on the listener's own
    // thread, once per forwarded launch, before that launch is acknowledged.
    // The listener serves every connection on its own clock, so a peer that
    // stalls never delays another launch.
    static base::Result<std::pair<Role, std::unique_ptr<SingleInstance>>> acquire(
        const std::filesystem::path& socket_path, const SecondLaunch& self,
        std::function<void(SecondLaunch)> on_second_launch, InstancePatience patience = {});

    // The process is quitting: from now on a later launch is answered that this
    // instance is closing, and waits until the instance is destroyed to take its
    // place, instead of being handed to a program that is about to end.
    // Safe from any thread; only the first call counts.
    void begin_closing();

    // Removes the socket file while it is still ours, then stops the listener;
    // the launches waiting for this instance to close go on then.
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    SingleInstance(std::filesystem::path socket_path, base::UniqueFd listen_fd, base::UniqueFd wake_fd,
                   base::UniqueFd closing_fd, std::uint64_t device, std::uint64_t inode, std::function<void(SecondLaunch)> on_second_launch,
                   std::chrono::milliseconds exchange);

    struct Connection;
    void serve();
    // False when the connection is finished (answered, refused or failed).
    bool read_from(Connection& connection);
    bool write_to(Connection& connection);

    std::filesystem::path socket_path_;
    base::UniqueFd listen_fd_;
    base::UniqueFd wake_fd_;
    // Readable once begin_closing() was called; never read, so it stays so.
    base::UniqueFd closing_fd_;
    // Identity of the socket file we bound, so we never delete a successor's.
    std::uint64_t device_;
    std::uint64_t inode_;
    std::function<void(SecondLaunch)> on_second_launch_;
    std::chrono::milliseconds exchange_;
    // The listener's own: set once it saw the closing signal.
    bool closing_ = false;
    std::thread listener_;
};

}  // namespace platform
