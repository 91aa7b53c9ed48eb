#pragma once
// One running instance per user. A later launch hands its arguments and
// working folder to the running one over a private Unix socket and exits, so
// the user never ends up with two companions fighting over the same files.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace shell {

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

class SingleInstance {
public:
    enum class Role { Primary, ForwardedToPrimary };

    // Becomes the primary instance, or hands `self` to the live one and answers
    // ForwardedToPrimary with a null pointer (the caller then exits with 0).
    // The socket's folder is created with mode 0700 and refused when it belongs
    // to someone else or lets other users in. A socket left by a crashed
    // instance is replaced. `on_second_launch` runs on the listener's own
    // thread, once per forwarded launch, before that launch is acknowledged.
    static base::Result<std::pair<Role, std::unique_ptr<SingleInstance>>> acquire(
        const std::filesystem::path& socket_path, const SecondLaunch& self,
        std::function<void(SecondLaunch)> on_second_launch);

    // Removes the socket file while it is still ours, then stops the listener.
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    SingleInstance(std::filesystem::path socket_path, int listen_fd, int wake_fd,
                   std::uint64_t device, std::uint64_t inode,
                   std::function<void(SecondLaunch)> on_second_launch);

    void serve();
    // False when the listener was asked to stop while serving.
    bool serve_connection(int client_fd);

    std::filesystem::path socket_path_;
    int listen_fd_;
    int wake_fd_;
    // Identity of the socket file we bound, so we never delete a successor's.
    std::uint64_t device_;
    std::uint64_t inode_;
    std::function<void(SecondLaunch)> on_second_launch_;
    std::thread listener_;
};

}  // namespace shell
