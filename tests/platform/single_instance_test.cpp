/*
 * Runs the single-instance election and its socket exchange inside the test process. The first
 * acquire on a path becomes the primary and listens there; later ones send it their arguments and
 * working folder as one JSON line, and its handler stores them in an Inbox the test waits on. The
 * primary serves until its pointer is reset, so tests hold that pointer while launches are sent.
 * Other tests send raw bytes, plant stale or hung sockets, or loosen folder modes first. The last
 * group checks how the socket path follows from the environment.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::SecondLaunch;
using platform::SingleInstance;
using Role = SingleInstance::Role;

// An upper bound for waits that end as soon as the awaited thing happens, so a passing test does
// not spend this time.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr std::size_t kMiB = 1024 * 1024;
// Compared as a whole line, so any detail added to the log message would make the count in the
// malformed message test fail.
const std::string kMalformedLine = "[single-instance] ignored a malformed launch message";

// A fresh folder that is deleted with the object.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X letters, so it needs a string it may change.
        // The folder it creates has mode 0700.
        std::string pattern = (fs::temp_directory_path() / "pembly-si-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // Tests change folder modes, so the owner's rights come back before the removal. The error
        // codes are dropped because a destructor must not throw.
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    // Two copies would both delete the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// What the primary's handler received, waited for without sleeping.
class Inbox {
public:
    // The returned function keeps a pointer to this Inbox, so the Inbox must outlive the instance
    // that holds the handler. The lock is needed because launches can arrive on a thread other
    // than the test's.
    std::function<void(SecondLaunch)> handler() {
        return [this](SecondLaunch launch) {
            std::lock_guard guard(mutex_);
            launches_.push_back(std::move(launch));
            arrived_.notify_all();
        };
    }
    // The count is the total since the Inbox was made, not the number of new arrivals. After a
    // timeout it returns what is there, so callers check the size before they index.
    std::vector<SecondLaunch> wait_for(std::size_t count) {
        std::unique_lock guard(mutex_);
        arrived_.wait_for(guard, kPatience, [&] { return launches_.size() >= count; });
        return launches_;
    }
    // Does not wait, so it suits checks that nothing has arrived.
    std::vector<SecondLaunch> launches() const {
        std::lock_guard guard(mutex_);
        return launches_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<SecondLaunch> launches_;
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    // lstat reports a symbolic link itself instead of its target. If it fails, the zeroed struct
    // makes the result 0, which matches no expected type.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The ending NUL is not copied; it comes from the zeroed struct, so the path must be shorter
    // than sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Leaves a socket file behind the way a crashed instance does.
void leave_stale_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    // Binding creates the file and closing the descriptor does not delete it. Nothing listens
    // behind it, so a connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Sends raw bytes the way a misbehaving client would and answers whatever came
// back before the listener closed the connection.
std::string send_raw(const fs::path& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Without these limits a listener that neither reads nor closes would hang the test.
    const timeval patience{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const sockaddr_un address = address_of(path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string_view left = bytes;
    while (!left.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; the SIGPIPE raised otherwise
        // would end the whole test program. A send may also take part of the bytes, hence the
        // loop.
        const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;  // the listener gave up on us: that is the point
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    // Shutting down the write side tells the listener that the message has ended, while the reply
    // can still be read.
    std::string reply;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // End of stream, a timeout and a reset all end the reading, so an empty result means that
        // no acknowledgement came.
        if (got <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // The "run" folder does not exist at first, so acquire creates it unless the test has put
    // something there.
    fs::path socket_path() const { return folder_.root() / "run" / "instance.sock"; }

    // Returns null after recording a failure, which is why callers assert on the pointer. The
    // ASSERT macros cannot be used here, since they need a function that returns void.
    std::unique_ptr<SingleInstance> become_primary() {
        auto acquired = SingleInstance::acquire(socket_path(), {{"first"}, "/"}, inbox_.handler());
        EXPECT_TRUE(acquired) << acquired.error();
        if (!acquired) return nullptr;
        EXPECT_EQ(acquired->first, Role::Primary);
        EXPECT_NE(acquired->second, nullptr);
        return std::move(acquired->second);
    }

    // A failed ASSERT in here leaves this helper but not the calling test.
    void expect_forwarded(const SecondLaunch& launch) {
        auto acquired = SingleInstance::acquire(socket_path(), launch, [](SecondLaunch) {
            ADD_FAILURE() << "a forwarding launch must not receive launches";
        });
        ASSERT_TRUE(acquired) << acquired.error();
        EXPECT_EQ(acquired->first, Role::ForwardedToPrimary);
        EXPECT_EQ(acquired->second, nullptr);
    }

    // A primary held in a test body is destroyed before these members, so the handler's pointer to
    // the Inbox stays valid and the folder still exists when the socket is removed.
    TempFolder folder_;
    Inbox inbox_;
};

TEST_F(SingleInstanceTest, LaterLaunchesReachThePrimaryIntact) {
    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);

    // The last argument has 900 * 1024 = 921,600 bytes, which still fits the limit of 1,048,576
    // for a whole message.
    const std::vector<SecondLaunch> launches{
        {{}, "/"},
        {{"--show", "two words", "ünïcödé ✓"}, "/home/someone/Documents"},
        // Line breaks inside texts must not split the one-line message.
        {{"line\nbreak", "quote\" back\\slash", "tab\there", "{\"args\":[]}\n"}, "/dir\nwith newline"},
        // Far bigger than a socket buffer: both sides must cope with partial I/O.
        {{std::string(900 * 1024, 'x'), "tail"}, "/big"},
    };
    for (std::size_t i = 0; i < launches.size(); ++i) {
        SCOPED_TRACE(i);
        expect_forwarded(launches[i]);
        // The Inbox keeps earlier launches, so launch i is complete once i + 1 have arrived, and
        // its index there is i.
        const auto received = inbox_.wait_for(i + 1);
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_EQ(received[i], launches[i]);
    }
}

TEST_F(SingleInstanceTest, MessageSizeLimitIsOneMebibyte) {
    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);
    // {"args":["x…x"],"cwd":""} is 22 bytes around the argument.
    const std::size_t overhead = std::string(R"({"args":[""],"cwd":""})").size();

    // The argument is 1,048,576 - 22 = 1,048,554 letters long, so the JSON text is exactly as long
    // as the limit. One letter more must fail.
    expect_forwarded({{std::string(kMiB - overhead, 'x')}, ""});
    ASSERT_EQ(inbox_.wait_for(1).size(), 1U);

    auto too_big = SingleInstance::acquire(socket_path(), {{std::string(kMiB - overhead + 1, 'x')}, ""},
                                           [](SecondLaunch) {});
    // The sender gets an error here instead of a role, although a primary is running and could be
    // reached.
    ASSERT_FALSE(too_big);
    EXPECT_NE(too_big.error().find("too long"), std::string::npos) << too_big.error();
}

TEST_F(SingleInstanceTest, FolderIsPrivateAndSocketOwnerOnlyWhateverTheUmask) {
    // A mask of 0 strips nothing, so modes left to the system would be too open. A mask of 0277
    // strips too much: 0700 would become 0500 and 0600 would become 0400. The result must be the
    // same for all three.
    for (const mode_t umask_value : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(umask_value);
        // The umask belongs to the whole process, so it is restored before the first check that
        // could end the test.
        const mode_t previous = ::umask(umask_value);
        auto acquired = SingleInstance::acquire(socket_path(), {}, [](SecondLaunch) {});
        ::umask(previous);
        ASSERT_TRUE(acquired) << acquired.error();
        EXPECT_EQ(acquired->first, Role::Primary);

        const mode_t folder_mode = mode_of(socket_path().parent_path());
        EXPECT_TRUE(S_ISDIR(folder_mode));
        EXPECT_EQ(folder_mode & 07777, 0700U);
        const mode_t socket_mode = mode_of(socket_path());
        EXPECT_TRUE(S_ISSOCK(socket_mode));
        EXPECT_EQ(socket_mode & 07777, 0600U);

        // The reset removes the socket file, which leaves the folder empty. The plain remove then
        // succeeds and the next round creates the folder under its own mask.
        acquired->second.reset();
        fs::remove(socket_path().parent_path());
    }
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanReach) {
    const fs::path folder = socket_path().parent_path();
    // Each mode gives the group or others at least one right; 0701 and 0710 give no more than
    // passing through, and that is enough to be refused.
    for (const mode_t mode : {0750U, 0705U, 0770U, 0701U, 0710U, 0777U}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir applies the umask to its mode while chmod does not, so the exact bits are set in a
        // second step.
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);

        auto acquired = SingleInstance::acquire(socket_path(), {}, [](SecondLaunch) {});
        ASSERT_FALSE(acquired);
        EXPECT_NE(acquired.error().find("refusing the instance folder " + folder.string()), std::string::npos)
            << acquired.error();
        EXPECT_NE(acquired.error().find("other users"), std::string::npos) << acquired.error();
        EXPECT_FALSE(fs::exists(socket_path()));
        // Refusing means not repairing either.
        EXPECT_EQ(mode_of(folder) & 07777, mode);
        fs::remove(folder);
    }
}

TEST_F(SingleInstanceTest, RefusesAFolderThatIsNotPlainlyOurs) {
    const fs::path folder = socket_path().parent_path();
    const fs::path elsewhere = folder_.root() / "elsewhere";
    // The target would pass on its own, being private and ours, so the link is the one reason left
    // for the refusal.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    fs::create_directory_symlink(elsewhere, folder);
    auto through_link = SingleInstance::acquire(socket_path(), {}, [](SecondLaunch) {});
    ASSERT_FALSE(through_link);
    EXPECT_NE(through_link.error().find("not a plain folder"), std::string::npos) << through_link.error();
    // Removes the link and leaves its target alone.
    fs::remove(folder);

    // The link check above has already run by now, so a skip gives up the ownership half alone.
    if (::getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the one thing wrong with this folder.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto foreign = SingleInstance::acquire(socket_path(), {}, [](SecondLaunch) {});
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsTakenOver) {
    ASSERT_EQ(::mkdir(socket_path().parent_path().c_str(), 0700), 0);
    leave_stale_socket(socket_path());
    ASSERT_TRUE(S_ISSOCK(mode_of(socket_path())));

    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);
    // Being named primary is not enough: a launch must get through to show that the path now leads
    // to a live listener.
    expect_forwarded({{"after crash"}, "/"});
    EXPECT_EQ(inbox_.wait_for(1).size(), 1U);
}

TEST_F(SingleInstanceTest, DoesNotDeleteSomethingThatIsNotASocket) {
    ASSERT_EQ(::mkdir(socket_path().parent_path().c_str(), 0700), 0);
    { std::FILE* file = std::fopen(socket_path().c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }

    auto acquired = SingleInstance::acquire(socket_path(), {}, [](SecondLaunch) {});
    ASSERT_FALSE(acquired);
    EXPECT_NE(acquired.error().find("not a socket"), std::string::npos) << acquired.error();
    // The file must survive the refusal, since it may hold someone's data.
    EXPECT_TRUE(fs::is_regular_file(socket_path()));
}

TEST_F(SingleInstanceTest, RacingLaunchesElectExactlyOnePrimary) {
    ASSERT_EQ(::mkdir(socket_path().parent_path().c_str(), 0700), 0);
    constexpr std::size_t kRacers = 4;
    std::size_t delivered = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds begin with a dead socket file, so the 30 rounds split into 15 clean starts
        // and 15 takeovers.
        const bool stale = round % 2 == 1;
        if (stale) leave_stale_socket(socket_path());

        // Holds the threads until all four have arrived, so that their acquire calls overlap.
        std::latch start(kRacers);
        // Each thread writes its own slot and the slots are read after the joins, so no lock is
        // needed. The optional allows an empty slot before the thread has run.
        std::array<std::optional<base::Result<std::pair<Role, std::unique_ptr<SingleInstance>>>>, kRacers>
            results;
        std::vector<std::thread> launches;
        for (std::size_t i = 0; i < results.size(); ++i) {
            launches.emplace_back([&, i] {
                start.arrive_and_wait();
                // Any racer can win, so all of them pass a handler that feeds the same Inbox.
                results[i] = SingleInstance::acquire(socket_path(), {{"racer", std::to_string(i)}, "/"},
                                                     inbox_.handler());
            });
        }
        for (auto& launch : launches) launch.join();

        int primaries = 0;
        int forwarded = 0;
        for (auto& result : results) {
            ASSERT_TRUE(*result) << (*result).error();
            if ((*result)->first == Role::Primary) {
                ++primaries;
                EXPECT_NE((*result)->second, nullptr);
            } else {
                ++forwarded;
                EXPECT_EQ((*result)->second, nullptr);
            }
        }
        ASSERT_EQ(primaries, 1);
        ASSERT_EQ(forwarded, static_cast<int>(kRacers) - 1);
        // Adds the three losers of this round to the running total: 3 after the first round, 6
        // after the second, 90 after the last.
        delivered += kRacers - 1;
        EXPECT_EQ(inbox_.wait_for(delivered).size(), delivered);
        // The winner is kept until the forwarded launches have arrived. For the losers the pointer
        // is null and the reset does nothing.
        for (auto& result : results) (*result)->second.reset();
        // A file left here would turn the next clean start into a takeover.
        ASSERT_FALSE(fs::exists(socket_path()));
    }
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndServingGoesOn) {
    testing_support::LogCapture log;
    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);

    // The payload text is the word "secret" or a long run of s, which the loop below searches for
    // in the log.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not json", "secret-not-json\n"},
        {"not an object", "[\"secret\"]\n"},
        {"args missing", R"({"cwd":"/secret"})" "\n"},
        {"args not a list", R"({"args":"secret","cwd":"/"})" "\n"},
        {"an argument not a text", R"({"args":["secret",1],"cwd":"/"})" "\n"},
        {"cwd not a text", R"({"args":["secret"],"cwd":5})" "\n"},
        {"a NUL inside a text", R"({"args":["sec\u0000ret"],"cwd":"/"})" "\n"},
        {"no line break before the end", R"({"args":["secret")"},
        {"over the limit", std::string(kMiB + 1, 's')},
        {"over the limit with a line break after it", std::string(kMiB + 1, 's') + "\n"},
        // Nesting deep enough to exhaust the stack of a recursive walk over the value.
        {"nested far too deep", std::string(200'000, '[') + std::string(200'000, ']') + "\n"},
        {"a member nested far too deep",
         R"({"args":["secret"],"cwd":"/","x":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}\n"},
    };
    std::size_t expected_lines = 0;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // send_raw returns once the listener has closed the connection, and the log is read right
        // after without waiting. The listener must therefore write its line before it closes.
        EXPECT_EQ(send_raw(socket_path(), bytes), "");
        ++expected_lines;
        std::size_t logged = 0;
        for (const auto& line : log.lines()) {
            if (line == kMalformedLine) ++logged;
            EXPECT_EQ(line.find("secret"), std::string::npos) << "message content reached the log";
            // The expected line has a double s in "message", so the search needs three to find the
            // oversized payloads without matching that word.
            EXPECT_EQ(line.find("sss"), std::string::npos) << "message content reached the log";
        }
        // The log is not cleared between cases, so the count grows by exactly one: after the third
        // case it must be 3.
        EXPECT_EQ(logged, expected_lines);
    }

    // A well-formed message without a trailing line break still counts.
    EXPECT_EQ(send_raw(socket_path(), R"({"args":["unterminated"],"cwd":"/"})"), "ok\n");
    // A peer that only checks whether we are alive is no malformed message.
    EXPECT_EQ(send_raw(socket_path(), ""), "");
    expect_forwarded({{"still served"}, "/"});

    const auto received = inbox_.wait_for(2);
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0], (SecondLaunch{{"unterminated"}, "/"}));
    EXPECT_EQ(received[1], (SecondLaunch{{"still served"}, "/"}));
    std::size_t logged = 0;
    for (const auto& line : log.lines()) logged += line == kMalformedLine ? 1 : 0;
    // The two valid launches and the empty connection must have added no line of this kind.
    EXPECT_EQ(logged, cases.size());
}

// Opens a connection and keeps it open, saying nothing (or only part of a line).
int open_idle_connection(const fs::path& path, std::string_view partial = {}) {
    // The caller owns the returned descriptor and must close it to end the stall.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!partial.empty()) {
        EXPECT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    }
    return fd;
}

TEST_F(SingleInstanceTest, StalledConnectionsDelayNoOtherLaunch) {
    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);
    // Each stalled peer used to hold the listener for the whole exchange budget,
    // so the launch behind them timed out and failed.
    std::vector<int> idle;
    idle.push_back(open_idle_connection(socket_path()));
    idle.push_back(open_idle_connection(socket_path(), R"({"args":["half)"));
    idle.push_back(open_idle_connection(socket_path()));

    // The idle connections stay open until the end of the test, so the launch is measured while
    // all three are still stalled, one of them in the middle of its message.
    const auto started = std::chrono::steady_clock::now();
    expect_forwarded({{"behind the stalled ones"}, "/"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    const auto received = inbox_.wait_for(1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"behind the stalled ones"});
    for (const int fd : idle) ::close(fd);
}

// A socket someone listens on but never serves: a hung instance.
class HungInstance {
public:
    HungInstance(const fs::path& path, int backlog) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        const sockaddr_un address = address_of(path);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, backlog), 0);
    }
    ~HungInstance() {
        ::close(fd_);
        for (const int fd : queued_) ::close(fd);
    }
    HungInstance(const HungInstance&) = delete;
    HungInstance& operator=(const HungInstance&) = delete;
    // Connections left waiting in the backlog until it is full.
    void fill_backlog(const fs::path& path) {
        for (int i = 0; i < 16; ++i) {
            // Non-blocking, because a connect to a full backlog would otherwise wait for an accept
            // that does not come.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const sockaddr_un address = address_of(path);
            // A refused connect is the goal here: it shows that the queue is full. The accepted
            // descriptors are kept open so that their places stay taken.
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                return;
            }
            queued_.push_back(fd);
        }
        ADD_FAILURE() << "the backlog never filled";
    }

private:
    int fd_;
    std::vector<int> queued_;
};

TEST_F(SingleInstanceTest, ALaunchNeverReplacesAnInstanceThatHoldsTheSocket) {
    // Short waits, so that giving up takes a fraction of a second.
    const platform::InstancePatience quick{std::chrono::milliseconds(150), 3, std::chrono::milliseconds(10)};
    for (const bool backlog_full : {false, true}) {
        SCOPED_TRACE(backlog_full ? "its backlog is full" : "it accepts nothing");
        testing_support::LogCapture log;
        fs::create_directories(socket_path().parent_path());
        // create_directories follows the umask, and a folder open to others would be refused
        // before the socket is tried. This sets exactly 0700.
        fs::permissions(socket_path().parent_path(), fs::perms::owner_all);
        {
            HungInstance hung(socket_path(), 0);
            if (backlog_full) hung.fill_backlog(socket_path());

            auto acquired = SingleInstance::acquire(socket_path(), {{"late"}, "/"}, [](SecondLaunch) {}, quick);
            ASSERT_TRUE(acquired) << acquired.error();
            // Giving up is a successful result with its own role and no instance, so the caller
            // can tell it from an error and from leading.
            EXPECT_EQ(acquired->first, Role::PrimaryUnresponsive);
            EXPECT_EQ(acquired->second, nullptr);
            bool logged = false;
            for (const auto& line : log.lines()) {
                logged = logged || line.starts_with("[single-instance] another instance is running but did not "
                                                    "take this launch: ");
            }
            EXPECT_TRUE(logged);
        }
        // The hung socket's file is still there, and the next round could not bind to a path that
        // exists.
        fs::remove(socket_path());
    }
}

TEST_F(SingleInstanceTest, DestructionRemovesOnlyItsOwnSocketFile) {
    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);
    primary.reset();
    EXPECT_FALSE(fs::exists(socket_path()));

    // With the file gone the next launch leads without any recovery.
    primary = become_primary();
    ASSERT_NE(primary, nullptr);
    // Someone else's socket now sits at the path: it must survive us.
    ASSERT_EQ(::unlink(socket_path().c_str()), 0);
    leave_stale_socket(socket_path());
    // Remembers which file is at the path, so that a socket deleted and created again would not
    // pass for the same one.
    struct stat before {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &before), 0);
    primary.reset();
    struct stat after {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(SingleInstanceTest, ConnectionsFromOtherUsersAreClosedUnread) {
    if (::getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    testing_support::LogCapture log;
    auto primary = become_primary();
    ASSERT_NE(primary, nullptr);
    // Open the door a crack, as a careless administrator might, so another user
    // can reach the socket at all; the listener must still turn them away.
    ASSERT_EQ(::chmod(folder_.root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path().parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);

    // The address and the message are built before the fork, because building a string may
    // allocate memory, which is not allowed in the child of a program with threads.
    const sockaddr_un address = address_of(socket_path());
    const std::string message = R"({"args":["intruder"],"cwd":"/"})" "\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is given up before the user, since after setuid the process would lack the right
    // to change its group. The exit code carries the outcome to the parent.
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char reply[8];
        // A connection closed without an answer gives 0 or an error, and both count as the
        // expected refusal.
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        ::_exit(got > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged, 2: could not connect, 3: could not drop root";
    EXPECT_TRUE(log.contains("[single-instance] refused a connection from another user"));
    EXPECT_TRUE(inbox_.launches().empty());

    // The loosened folder would make acquire refuse the owner's own launch as well.
    ASSERT_EQ(::chmod(socket_path().parent_path().c_str(), 0700), 0);

    expect_forwarded({{"owner"}, "/"});
    const auto received = inbox_.wait_for(1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"owner"});
}

// Polls the log every 5 ms and answers false once the patience has run out, so callers must check
// the result.
bool wait_for_line(const testing_support::LogCapture& log, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!log.contains(line)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A launch made while the running instance quits is not handed to a program about to
// end: it waits until that instance is gone and then leads.
TEST_F(SingleInstanceTest, ALaunchDuringTheQuitWaitsForTheInstanceToGoAndThenLeads) {
    testing_support::LogCapture log;
    auto closing = become_primary();
    ASSERT_NE(closing, nullptr);
    closing->begin_closing();

    // A second Inbox shows which instance received a launch. It is declared before the future and
    // the new instance, both of which use it, so it is destroyed after them.
    Inbox later_inbox;
    auto late = std::async(std::launch::async, [&] {
        return SingleInstance::acquire(socket_path(), {{"late"}, "/"}, later_inbox.handler());
    });
    // This must come before the check on the future: without it, "not ready" could simply mean
    // that the thread had not started yet.
    ASSERT_TRUE(wait_for_line(log, "[single-instance] a launch waits for this instance to close"));
    // Waiting for zero time asks for the state without blocking.
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the launch went on while the closing instance was still there";

    closing.reset();
    ASSERT_EQ(late.wait_for(kPatience), std::future_status::ready);
    auto acquired = late.get();
    ASSERT_TRUE(acquired) << acquired.error();
    EXPECT_EQ(acquired->first, Role::Primary);
    ASSERT_NE(acquired->second, nullptr);
    EXPECT_TRUE(inbox_.launches().empty()) << "the closing instance took the launch";

    // The new instance serves the launches after it.
    expect_forwarded({{"after"}, "/"});
    const auto received = later_inbox.wait_for(1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"after"});
}

TEST_F(SingleInstanceTest, AQuitThatNeverEndsKeepsTheLaunchFromStartingBesideIt) {
    testing_support::LogCapture log;
    auto closing = become_primary();
    ASSERT_NE(closing, nullptr);
    closing->begin_closing();
    platform::InstancePatience patience;
    // Shortens just the wait for a closing instance and keeps the other defaults. The 200 comes
    // back in the log line checked below.
    patience.closing = std::chrono::milliseconds(200);
    auto acquired = SingleInstance::acquire(socket_path(), {{"late"}, "/"}, [](SecondLaunch) {}, patience);
    ASSERT_TRUE(acquired) << acquired.error();
    // The closing instance stays alive through the call, so the wait must run out, and the launch
    // must not lead beside it.
    EXPECT_EQ(acquired->first, Role::PrimaryUnresponsive);
    EXPECT_TRUE(log.contains("[single-instance] another instance is running but did not take this launch: the "
                             "running instance is closing but had not ended after 200 ms"));
    EXPECT_TRUE(inbox_.launches().empty());
}

// ---- where the socket lives -------------------------------------------------

class SingleInstancePath : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so its value is saved here and put back after
    // each test. The optional keeps "unset" apart from "set but empty".
    void SetUp() override {
        const char* value = std::getenv("XDG_RUNTIME_DIR");
        saved_ = value ? std::optional<std::string>(value) : std::nullopt;
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(SingleInstancePath, FollowsTheRuntimeFolderWhenUsable) {
    TempFolder runtime;
    const fs::path a_file = runtime.root() / "file";
    std::FILE* file = std::fopen(a_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    const std::string id = "org.example.pet";
    // For user id 1000 this is /tmp/org.example.pet-1000/instance.sock. The id in the name gives
    // each user a separate folder in the shared /tmp.
    const fs::path fallback = "/tmp/" + id + "-" + std::to_string(::getuid()) + "/instance.sock";
    struct Case {
        const char* name;
        std::optional<std::string> runtime_dir;
        fs::path expected;
    };
    const std::array<Case, 6> cases{{
        {"unset", std::nullopt, fallback},
        {"existing absolute folder", runtime.root().string(), runtime.root() / id / "instance.sock"},
        {"empty", "", fallback},
        {"relative", "run/user", fallback},
        {"missing folder", (runtime.root() / "missing").string(), fallback},
        {"a file, not a folder", a_file.string(), fallback},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting an empty text and removing the variable are different states, and both must lead
        // to the fallback.
        if (c.runtime_dir) ::setenv("XDG_RUNTIME_DIR", c.runtime_dir->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
        const auto path = platform::instance_socket_path(id);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, c.expected);
    }
    // Computing the path creates nothing.
    EXPECT_FALSE(fs::exists(runtime.root() / id));
}

TEST_F(SingleInstancePath, RefusesIdentifiersThatAreNotOneFolderName) {
    // The length 6 keeps the NUL and the letters after it in the last view. Without it the view
    // would end at "nul", which is a usable folder name.
    for (const std::string_view id : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                      std::string_view("a/b"), std::string_view("/abs"),
                                      std::string_view("nul\0in", 6)}) {
        SCOPED_TRACE(std::string(id));
        EXPECT_FALSE(platform::instance_socket_path(id));
    }
}

}  // namespace
