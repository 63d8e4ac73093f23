/*
 * Runs UnixInstanceChannel over real Unix sockets in a temporary folder: one channel claims the
 * folder and listens, while others send requests and check the answer, which is taken, quitting or
 * unreachable. What the listener delivers is collected in Received, so a test waits for its size
 * to grow before it reads the requests. Two tests put a forked child under another user id to
 * exercise the credential checks from either side, and these are skipped unless the run is root's.
 */
#include "Tarveldrive/Desktop/Instance/UnixInstanceChannel.h"

#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace tarvel::app {
namespace {
namespace fs = std::filesystem;
using Answer = InstanceChannel::Answer;
using Verb = InstanceRequest::Verb;

// Serves as both the user and the group id of the forked children; it has to differ from the root
// id those tests run under.
constexpr uid_t kNobody = 65534;

// Made before the channel whose listener delivers into it: the listener may still be
// delivering as a test ends, and the channel stops it only when it goes.
struct Received {
    // Held by add() and size(). Tests index requests without it, but only after size() has shown
    // the awaited entry and before they send again.
    std::mutex mutex;
    std::vector<InstanceRequest> requests;
    void add(InstanceRequest r) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

// folder() only names a path one level below the temporary directory and creates nothing, so
// claim() or send() has to make it unless a test does so first.
struct UnixInstanceChannelTest : ::testing::Test {
    testing::TempDir dir{"td-instance"};
    fs::path folder() const { return dir.path() / "tarveldrive"; }
};

TEST_F(UnixInstanceChannelTest, SecondLaunchHandsItsRequestToTheFirst) {
    Received received;
    UnixInstanceChannel first(folder());
    ASSERT_TRUE(first.claim());
    // The mask drops the set-id and sticky bits, so an inherited set-group-id bit does not matter:
    // 02700 and 0700 both compare as 0700.
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    first.listen([&](InstanceRequest r) { received.add(std::move(r)); });

    UnixInstanceChannel second(folder());
    // A channel that loses the claim can still send; that is the normal path of a second launch.
    EXPECT_FALSE(second.claim());
    const InstanceRequest urls{Verb::openURLs, {"tarveldrive://oauth?state=s&code=c"}};
    EXPECT_EQ(second.send(urls), Answer::taken);
    ASSERT_TRUE(testing::eventually([&] { return received.size() == 1; }));
    EXPECT_EQ(received.requests[0], urls);
    EXPECT_EQ(second.send({Verb::activate, {}}), Answer::taken);
    ASSERT_TRUE(testing::eventually([&] { return received.size() == 2; }));

    // The listener keeps answering after this, but hands nothing to the callback: the sender
    // learns that the copy is quitting, and the count stays at 2.
    first.setQuitting();
    EXPECT_EQ(second.send(urls), Answer::quitting);
    EXPECT_EQ(received.size(), 2u) << "a quitting copy takes nothing";
}

// Connections that connect and then say nothing, as any process of this user can open.
struct IdleClients {
    std::vector<int> fds;
    // Needs a listening socket at the path, and a path that fits sun_path together with its
    // terminating zero.
    IdleClients(const fs::path& socket, size_t count) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        for (size_t i = 0; i < count; ++i) {
            // Each waits until the listener has room for it, and not for ever when the
            // listener stops accepting.
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // On Linux the send timeout also bounds a blocking connect to a Unix socket, so a full
            // backlog costs at most five seconds for each client.
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            // Only connected sockets are kept, so fds may end up shorter than count; the test asks
            // just that it is not empty.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                fds.push_back(fd);
            else
                ::close(fd);
        }
    }
    ~IdleClients() {
        for (int fd : fds) ::close(fd);
    }
};

TEST_F(UnixInstanceChannelTest, IdleConnectionsDoNotHoldUpAHandOver) {
    // The last load goes eight past the channel's own limit on pending connections. Each round
    // claims the same folder again, so the channel of the round before must have released its
    // lock. At the end of a round the idle clients close first, then the listener stops, and only
    // then does received go.
    for (size_t idle : {size_t{1}, size_t{8}, UnixInstanceChannel::kMaxPending + 8}) {
        SCOPED_TRACE(idle);
        Received received;
        UnixInstanceChannel first(folder());
        ASSERT_TRUE(first.claim());
        first.listen([&](InstanceRequest r) { received.add(std::move(r)); });
        IdleClients held(first.socketPath(), idle);
        ASSERT_FALSE(held.fds.empty());

        const InstanceRequest urls{Verb::openURLs, {"tarveldrive://oauth?state=s&code=c"}};
        EXPECT_EQ(UnixInstanceChannel(folder()).send(urls), Answer::taken) << "while the idle ones are still open";
        ASSERT_TRUE(testing::eventually([&] { return received.size() == 1; }));
        EXPECT_EQ(received.requests[0], urls);
    }
}

// Holding the lock answers nobody. Until listen() is called a send must come back as unreachable,
// which differs from quitting, where a listener did reply.
TEST_F(UnixInstanceChannelTest, LockHolderNotListeningYetIsUnreachable) {
    UnixInstanceChannel first(folder());
    ASSERT_TRUE(first.claim());
    UnixInstanceChannel second(folder());
    EXPECT_EQ(second.send({Verb::activate, {}}), Answer::unreachable);
}

TEST_F(UnixInstanceChannelTest, LockIsFreeOnceTheFirstCopyEnds) {
    {
        UnixInstanceChannel first(folder());
        ASSERT_TRUE(first.claim());
        first.listen([](InstanceRequest) {});
    }
    Received received;
    UnixInstanceChannel second(folder());
    EXPECT_TRUE(second.claim()) << "a dead copy's lock and socket do not block the next";
    second.listen([&](InstanceRequest r) { received.add(std::move(r)); });
    // A successful claim shows only that the lock is free. The third channel's send shows that the
    // new listener can be reached at the same path.
    UnixInstanceChannel third(folder());
    EXPECT_EQ(third.send({Verb::activate, {}}), Answer::taken);
}

// Both directions refuse the folder: claim() will not own it, and send() will not look for a
// listener in it.
TEST_F(UnixInstanceChannelTest, FolderOpenToOthersIsNotUsed) {
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    UnixInstanceChannel channel(folder());
    EXPECT_FALSE(channel.claim());
    EXPECT_EQ(channel.send({Verb::activate, {}}), Answer::unreachable);

    ::chmod(folder().c_str(), 0700);
    // Removes only an empty directory and throws otherwise, so the refused calls above must have
    // left nothing inside.
    fs::remove(folder());
    // The target exists and is a directory, so the refusal cannot come from a dangling link.
    fs::create_directory_symlink(dir.path(), folder());
    EXPECT_FALSE(UnixInstanceChannel(folder()).claim()) << "a symbolic link in place of the folder";
}

TEST_F(UnixInstanceChannelTest, ListenerOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    UnixInstanceChannel channel(folder());
    ASSERT_FALSE(channel.send({Verb::activate, {}}) == Answer::taken);  // makes the folder
    // The child writes one byte after listen() succeeds, and the parent's read blocks until then,
    // so the send below cannot run ahead of the listener.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Binds the channel's socket, then becomes another user before listening:
        // the listener's credentials are those of the other user.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, channel.socketPath().c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        ::chmod(addr.sun_path, 0666);
        // The group changes first, because a process that has given up root's user id may no
        // longer change its group.
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
        if (::listen(fd, 4) != 0) ::_exit(4);
        [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
        // Answers every connection with "taken", so a channel that ignored who was listening would
        // report success. The loop has no end of its own; the parent kills the child.
        for (;;) {
            int c = ::accept(fd, nullptr, nullptr);
            char buffer[512];
            [[maybe_unused]] auto r = ::read(c, buffer, sizeof buffer);
            [[maybe_unused]] auto s = ::write(c, "taken\n", 6);
            ::close(c);
        }
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(channel.send({Verb::openURLs, {"tarveldrive://oauth?state=s&code=secret"}}), Answer::unreachable);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(UnixInstanceChannelTest, ClientOfAnotherUserIsNotHeard) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Received received;
    UnixInstanceChannel first(folder());
    ASSERT_TRUE(first.claim());
    first.listen([&](InstanceRequest r) { received.add(std::move(r)); });
    // Open the way for the other user, so only the credential check stands.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(folder().c_str(), 0711);
    ::chmod(first.socketPath().c_str(), 0666);

    // The identity change stays in the child, which leaves this process root for the rest of the
    // run.
    int status = testing::runInChild([&] {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) return false;
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first.socketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        // The listener may close before the request is written: no SIGPIPE for that.
        std::string line = InstanceRequest{Verb::activate, {}}.encode() + "\n";
        [[maybe_unused]] auto w = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[16];
        return ::read(fd, buffer, sizeof buffer) <= 0;  // closed (or reset) without an answer
    });
    EXPECT_EQ(status, 0);
    // The same request from this user is heard, so the refusal above was the user's.
    UnixInstanceChannel second(folder());
    ::chmod(folder().c_str(), 0700);
    // send() refuses a folder open to others, so the mode had to return to 0700 before this
    // request could succeed.
    EXPECT_EQ(second.send({Verb::activate, {}}), Answer::taken);
    ASSERT_TRUE(testing::eventually([&] { return received.size() == 1; }));
}

}  // namespace
}  // namespace tarvel::app
