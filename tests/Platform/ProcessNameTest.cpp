#include "Platform/ProcessName.h"

#include <gtest/gtest.h>

#include <fstream>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvel {
namespace {

std::string ownComm() {
    std::ifstream in("/proc/self/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(ProcessName, ATextsTgidLineIsParsedAndAnythingElseRefused) {
    struct Case {
        const char* status;
        std::optional<pid_t> tgid;
    } cases[] = {
        {"Name:\tmpv\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nNgid:\t0\n", 4242},
        {"Name:\tx\nTgid: 7", 7},
        {"Name:\tx\nTgid:\t\nPid:\t3\n", std::nullopt},
        {"Name:\tx\nTgid:\t-5\n", std::nullopt},
        {"Name:\tx\nTgid:\t0\n", std::nullopt},
        {"Name:\tx\nTgid:\t12ab\n", std::nullopt},
        {"Name:\tx\nTgid:\t99999999999999999999\n", std::nullopt},
        {"Tgid:\t5\n", std::nullopt},  // never the first line: a name may not fake it
        {"Name:\tTgid:\t5\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(tgidOfStatus(c.status), c.tgid);
    }
}

TEST(ProcessName, ACommandNameIsCutAtItsLineAndFifteenBytesAndKeptPrintable) {
    struct Case {
        std::string comm;
        std::optional<std::string> name;
    } cases[] = {
        {"tumblerd\n", "tumblerd"},
        {"totem-video-thu\n", "totem-video-thu"},
        {"0123456789abcdefghij", "0123456789abcde"},
        {"a\tb\x7f\xc3\xa9\n", "a?b???"},
        {"two\nlines\n", "two"},
        {"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comm);
        EXPECT_EQ(commName(c.comm), c.name);
    }
}

TEST(ProcessName, AThreadNamesItsProcessNotItself) {
    const std::string own = ownComm();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(processName(::gettid()), own);
    std::optional<std::string> fromThread;
    std::thread t([&] {
        ::pthread_setname_np(::pthread_self(), "pool-worker");
        fromThread = processName(::gettid());
    });
    t.join();
    EXPECT_EQ(fromThread, own);
}

TEST(ProcessName, AGoneOrMadeUpProcessHasNoName) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(processName(child), std::nullopt);
    EXPECT_EQ(processName(0), std::nullopt);
    EXPECT_EQ(processName(-1), std::nullopt);
}

}  // namespace
}  // namespace tarvel
