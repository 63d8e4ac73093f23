/*
 * Runs SFTPRunner against an SSH server, mostly through a TcpProxy whose connection count shows
 * whether a request reused a connection, opened a new one or was answered without traffic. For its
 * requests the runner asks a provider for the login text, then hands a connected client to the
 * callback given to withClient. Tests of time limits use a ManualClock, so ten minutes pass in one
 * call. The server and the captured log lines are shared between tests, so files made by one test
 * stay visible to the next.
 */
#include "CloudAccess/DriveError.h"
#include "CloudAccess/RetryWatch.h"
#include "Platform/Cancelled.h"
#include "Platform/HttpSession.h"
#include "Platform/Log.h"
#include "SFTP/SFTPRunner.h"
#include "SFTP/SshdFixture.h"
#include "SFTP/TcpProxy.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::SshdFixture;
using testing::TcpProxy;

// Started on first use and then kept for the whole process, so tests don't each pay for a server
// of their own.
SshdFixture& server() {
    static SshdFixture fixture;
    return fixture;
}

// Guards logLines, because the sink may be called from a thread other than the one that reads the
// lines.
std::mutex logMutex;
std::vector<std::string> logLines;
void captureLog(LogLevel, const std::string&, const std::string& category, const std::string& text) {
    std::lock_guard lock(logMutex);
    if (category == "sftp") logLines.push_back(text);
}

// A login provider over a text the test can change; counts forced re-reads.
struct Provider {
    std::mutex mutex;
    std::string text;
    int forced = 0;
    // The returned function points back at this object, so the provider has to outlive the runner;
    // the tests declare it first for that reason.
    SFTPRunner::LoginProvider function() {
        return [this](bool force) {
            std::lock_guard lock(mutex);
            if (force) ++forced;
            return text;
        };
    }
    void set(const SFTPLogin& login) {
        std::lock_guard lock(mutex);
        text = login.encoded();
    }
};

// Advances `clock` one second at a time (whenever someone sleeps on it) until `call`
// is ready.
template <typename T>
void driveUntilReady(ManualClock& clock, std::future<T>& call) {
    while (call.wait_for(1ms) != std::future_status::ready)
        if (clock.sleepers() > 0) clock.advance(1s);
}

TEST(SFTPRunner, ConcurrentRequestsShareOneConnection) {
    TcpProxy proxy(server().port());
    Provider login;
    login.set(server().rootLogin(proxy.port()));
    SFTPRunner runner(login.function(), 30s, 60s);
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<std::atomic<int>>(0);
    auto request = [&] {
        // Both callbacks wait at the gate, so they must be inside withClient at the same time. If
        // the runner served requests one after another, started would never reach 2 and the loop
        // below would not end.
        return runner.withClient<std::string>(true, [gate, started](SFTPClient& c) {
            ++*started;
            gate->wait();
            return c.realpath(".");
        });
    };
    auto a = std::async(std::launch::async, request);
    auto b = std::async(std::launch::async, request);
    while (*started < 2) std::this_thread::yield();
    EXPECT_EQ(runner.running(), 2);
    gate->open();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(runner.running(), 0);
    EXPECT_EQ(proxy.connections(), 1);
}

TEST(SFTPRunner, RefusedLoginHeldForTenMinutesWithoutTraffic) {
    Logger::setSinkForTesting(captureLog);
    {
        // Lines captured earlier would break the exact comparison further down.
        std::lock_guard lock(logMutex);
        logLines.clear();
    }
    TcpProxy proxy(server().port());
    ManualClock clock;
    Provider login;
    SFTPLogin wrong = server().passwordLogin(proxy.port());
    wrong.password = "nope";
    login.set(wrong);
    SFTPRunner runner(login.function(), 30s, 60s, clock);
    // True only when the request fails as signedOut; success gives false, and an error of another
    // type escapes and fails the test.
    auto signedOut = [&] {
        try {
            runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); });
        } catch (const DriveError& e) {
            return e.kind() == DriveError::Kind::signedOut;
        }
        return false;
    };
    EXPECT_TRUE(signedOut());
    EXPECT_EQ(proxy.connections(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(signedOut());
    // One second short of the ten minutes, so the refusal still stands.
    clock.advance(599s);
    EXPECT_TRUE(signedOut());
    EXPECT_EQ(proxy.connections(), 1);
    // Five requests have been made but only four re-reads forced, which matches the four that came
    // after the refusal. Re-reading is how a changed login can be noticed while the old one is
    // held back.
    EXPECT_EQ(login.forced, 4);
    {
        std::lock_guard lock(logMutex);
        // Five refused requests leave a single log line.
        EXPECT_EQ(logLines, std::vector<std::string>{"sftp: refused: authFailed"});
    }
    // 599 s + 2 s = 601 s, just past the 600 s hold, so the same wrong login is tried on the
    // server once more.
    clock.advance(2s);
    EXPECT_TRUE(signedOut());
    EXPECT_EQ(proxy.connections(), 2);
    // A new login text connects at once.
    login.set(server().passwordLogin(proxy.port()));
    EXPECT_NO_THROW(runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); }));
    EXPECT_EQ(proxy.connections(), 3);
    // The sink is global, so it is put back for the tests that follow.
    Logger::setSinkForTesting(nullptr);
}

// The reason of a refusal stays readable while the refusal holds (its later refusals
// come without traffic, as authFailed), so the user can be shown the key the server
// shows; it clears once a login gets through.
TEST(SFTPRunner, ARefusedHostKeyIsToldUntilALoginGetsThrough) {
    TcpProxy proxy(server().port());
    ManualClock clock;
    Provider login;
    SFTPLogin stale = server().passwordLogin(proxy.port());
    // The password is right, which leaves the host key as the only reason to refuse.
    stale.hostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBEkBEkBEkBEkBEkBEkBEkBEkBEkBEkBEkBEkBEkBEkB";
    login.set(stale);
    SFTPRunner runner(login.function(), 30s, 60s, clock);
    auto request = [&] { runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); }); };
    EXPECT_FALSE(runner.refusal());
    EXPECT_THROW(request(), DriveError);
    ASSERT_TRUE(runner.refusal());
    EXPECT_EQ(runner.refusal()->kind(), SFTPError::Kind::hostKeyChanged);
    // The text is the key the server showed, not the stale one saved in the login.
    EXPECT_EQ(runner.refusal()->text(), server().hostKey());
    EXPECT_THROW(request(), DriveError);
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(runner.refusal()->kind(), SFTPError::Kind::hostKeyChanged) << "the held refusal keeps its reason";
    // The server's key trusted: a new login, so the old refusal no longer stands.
    SFTPLogin trusted = server().passwordLogin(proxy.port());
    login.set(trusted);
    EXPECT_NO_THROW(request());
    EXPECT_FALSE(runner.refusal());
}

TEST(SFTPRunner, IdleConnectionIsProbedAndReplacedWhenFrozen) {
    TcpProxy proxy(server().port());
    ManualClock clock;
    Provider login;
    login.set(server().rootLogin(proxy.port()));
    SFTPRunner runner(login.function(), 30s, 60s, clock);
    auto realpath = [&] { return runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); }); };
    realpath();
    clock.advance(30s);
    realpath();  // within the idle time: reused without a probe
    EXPECT_EQ(proxy.connections(), 1);
    // 61 s without use is past the 60 s idle time, so the runner must probe the connection before
    // it trusts it again.
    clock.advance(61s);
    proxy.freeze();
    auto call = std::async(std::launch::async, realpath);
    // Enough for the probe's 5 s stall limit; the fresh connect then runs on real time.
    for (int i = 0; i < 6; ++i) {
        while (clock.sleepers() == 0) std::this_thread::yield();
        // Each step waits for a sleeper first, because time advanced before the probe starts
        // waiting would not count towards its limit. Six steps of 1 s take it past 5 s.
        clock.advance(1s);
        // A pause in real time, so the woken thread can look at the clock and go back to sleep
        // before the next step.
        std::this_thread::sleep_for(20ms);
    }
    // The caller sees a normal answer; the frozen connection shows only in the count of 2.
    EXPECT_NO_THROW(call.get());
    EXPECT_EQ(proxy.connections(), 2);
}

TEST(SFTPRunner, BrokenConnectionRetriedOnlyWhenRepeatable) {
    TcpProxy proxy(server().port());
    Provider login;
    login.set(server().rootLogin(proxy.port()));
    SFTPRunner runner(login.function(), 30s, 60s);
    auto watch = std::make_shared<RetryWatch>();
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto retryingSeen = std::make_shared<std::atomic<bool>>(false);
    const std::string folder = server().folder().string();
    TcpProxy* link = &proxy;
    {
        RetryWatch::Scope scope(watch, "k");
        auto entries = runner.withClient<std::vector<std::vector<SFTPName>>>(
            true, [=](SFTPClient& c) {
                // The first run cuts the link just before the listing is sent. The second run
                // notes whether the watch has an entry for "k", which shows that a retry is
                // reported while it is still going on.
                if (++*runs == 1) link->drop();  // the connection goes while the listing runs
                else *retryingSeen = watch->entry("k").has_value();
                return c.readDirectory(folder);
            });
        EXPECT_FALSE(entries.empty());
    }
    EXPECT_EQ(*runs, 2);
    EXPECT_TRUE(*retryingSeen);
    // The entry is gone once the request has succeeded and the scope has ended.
    EXPECT_EQ(watch->entry("k"), std::nullopt);
    EXPECT_EQ(proxy.connections(), 2);

    auto path = folder + "/made-once";
    auto creations = std::make_shared<std::atomic<int>>(0);
    try {
        // False marks the work as not repeatable. When the link goes during a mkdir, the client
        // can't tell whether the server made the folder, so the loss is passed to the caller and
        // the callback is not run again.
        runner.withClient<void>(false, [=](SFTPClient& c) {
            ++*creations;
            link->drop();
            c.mkdir(path);
        });
        ADD_FAILURE();
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::connectionLost);
    }
    EXPECT_EQ(*creations, 1);
    // Still 2: the mkdir ran on the connection left by the listing, and no third one was opened
    // after the drop.
    EXPECT_EQ(proxy.connections(), 2);
}

TEST(SFTPRunner, ServerRefusalsKeepTheConnection) {
    TcpProxy proxy(server().port());
    Provider login;
    login.set(server().passwordLogin(proxy.port()));
    SFTPRunner runner(login.function(), 30s, 60s);
    try {
        runner.withClient<void>(false, [](SFTPClient& c) { c.mkdir("/root/td-not-allowed"); });
        ADD_FAILURE();
    } catch (const DriveError& e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::http);
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(e.reason(), "permissionDenied");
    }
    EXPECT_THROW(runner.withClient<SFTPAttributes>(true, [](SFTPClient& c) { return c.stat("/no/such/thing"); }),
                 DriveError);
    // A refusal is an answer over a working link, so neither the 403 nor the missing path costs
    // the connection.
    EXPECT_EQ(proxy.connections(), 1);
}

TEST(SFTPRunner, ClosedDriveRefusesItsLogin) {
    Provider login;
    login.set(server().rootLogin());
    SFTPRunner runner(login.function(), 30s, 60s);
    runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); });
    // Closing bars the login, not the whole runner: the same text is then met with Cancelled,
    // while a text that differs only in its folder is served again.
    runner.close();
    EXPECT_THROW(runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); }), Cancelled);
    SFTPLogin other = server().rootLogin();
    other.folder = "/";
    login.set(other);
    EXPECT_NO_THROW(runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); }));
}

TEST(SFTPRunner, MissingLoginIsSignedOut) {
    // Valid JSON, but without the required fields, so it can't be decoded into a login.
    SFTPRunner runner([](bool) { return std::string("{}"); }, 30s, 60s);
    try {
        runner.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); });
        ADD_FAILURE();
    } catch (const DriveError& e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::signedOut);
    }
}

// The budget is one second per million bytes, rounded down and capped at a day: 5,000,000,000
// bytes give 5000, 200,000,000,000 would give 200,000 and are cut to 86400, and 999,999 give 0. An
// unknown size also gives 0. The last case, 2^63, doesn't fit a signed 64-bit number and must
// still end at the cap.
TEST(SFTPRunner, MoveBudgets) {
    EXPECT_EQ(SFTPRunner::budgetFor(5'000'000'000ULL), 5000);
    EXPECT_EQ(SFTPRunner::budgetFor(200'000'000'000ULL), 86400);
    EXPECT_EQ(SFTPRunner::budgetFor(999'999), 0);
    EXPECT_EQ(SFTPRunner::budgetFor(std::nullopt), 0);
    EXPECT_EQ(SFTPRunner::budgetFor(uint64_t(1) << 63), 86400);
}

TEST(SFTPRunner, KeepAliveMarksACopyUntilCancelled) {
    ManualClock clock;
    auto parent = std::make_shared<SFTPProgress>(clock);
    // Marks made on this one must reach its parent, which is where the test looks for them.
    auto own = std::make_shared<SFTPProgress>(clock, parent);
    std::stop_source stop;
    std::thread keeper([&] { SFTPRunner::keepAlive(100, own, clock, stop.get_token()); });
    while (clock.sleepers() == 0) std::this_thread::yield();
    EXPECT_EQ(parent->copies(), 1);
    // Wakes the keeper; once it sleeps again, it has finished a round at the new time.
    clock.advance(2s);
    while (clock.sleepers() == 0) std::this_thread::yield();
    stop.request_stop();
    // Joined first, so that the copy count is read after the keeper has taken its mark away.
    keeper.join();
    EXPECT_EQ(parent->copies(), 0);
    EXPECT_EQ(parent->copied(), clock.uptime());

    // A budget of 0 must return by itself: an empty stop token can never ask for a stop, so
    // otherwise the join would hang.
    std::thread none([&] { SFTPRunner::keepAlive(0, own, clock, {}); });
    none.join();
    EXPECT_EQ(parent->copies(), 0);
}

TEST(SFTPRunner, MoveRenamesOnce) {
    Provider login;
    login.set(server().rootLogin());
    SFTPRunner runner(login.function(), 30s, 60s);
    auto from = (server().folder() / "move-from").string(), to = (server().folder() / "move-to").string();
    std::ofstream(from) << "x";
    runner.move(from, to, 1, true);
    EXPECT_TRUE(std::filesystem::exists(to));
    // The first move took the source away. Without a new one, the second move would fail for a
    // missing source and prove nothing about the existing target.
    std::ofstream(from) << "y";
    EXPECT_THROW(runner.move(from, to, 1, false), DriveError);  // a plain rename refuses an existing target
}

}  // namespace
}  // namespace tarvel
