#include "Platform/Notices.h"

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // only a failing test waits this long

// Counts callbacks; a test waits for a count instead of sleeping.
class Calls {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

using testing::Gate;

class NoticesTest : public testing::TempHome {};

TEST_F(NoticesTest, PostFromAnotherProcessReachesObserver) {
    Calls calls;
    auto observation = Notices::observe(Notices::kSignal, calls.callback());
    struct stat st{};
    ASSERT_EQ(::stat(Notices::folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(testing::runInChild([] {
        Notices::post(Notices::kSignal);
        return true;
    }), 0);
    EXPECT_TRUE(calls.waitFor(1));
}

TEST_F(NoticesTest, PostsDuringCallbackCoalesceIntoOneMoreCall) {
    Gate started;
    Gate release;
    Calls calls;
    std::function<void()> count = calls.callback();
    bool first = true;
    auto observation = Notices::observe(Notices::kChanged, [&] {
        count();
        if (std::exchange(first, false)) {
            started.open();
            release.wait();
        }
    });
    Notices::post(Notices::kChanged);
    ASSERT_TRUE(started.wait());
    for (int i = 0; i < 5; ++i) Notices::post(Notices::kChanged);  // all while the first call runs
    release.open();
    EXPECT_TRUE(calls.waitFor(2));
    observation.reset();  // waits for the thread: no call is still on its way
    EXPECT_EQ(calls.count(), 2);
}

TEST_F(NoticesTest, DestroyedObservationGetsNoMoreCalls) {
    Calls gone;
    Calls live;
    auto observation = Notices::observe(Notices::kPulled, gone.callback());
    auto witness = Notices::observe(Notices::kPulled, live.callback());
    observation.reset();
    Notices::post(Notices::kPulled);
    EXPECT_TRUE(live.waitFor(1));
    EXPECT_EQ(gone.count(), 0);
}

TEST_F(NoticesTest, ObserversSeeOnlyTheirOwnName) {
    Calls calls;
    auto observation = Notices::observe(Notices::kStaleNames, calls.callback());
    Notices::post(Notices::kKeptFolder);
    Notices::post(Notices::kStaleNames);
    EXPECT_TRUE(calls.waitFor(1));
    observation.reset();
    EXPECT_EQ(calls.count(), 1);
}

TEST_F(NoticesTest, ObservationMayEndInsideItsOwnCallback) {
    Calls calls;
    std::function<void()> count = calls.callback();
    std::unique_ptr<NoticeObservation> observation;
    std::mutex mutex;
    {
        std::lock_guard lock(mutex);  // the callback cannot run before `observation` is set
        observation = Notices::observe(Notices::kCancelUpload, [&] {
            std::lock_guard inner(mutex);
            observation.reset();
            count();
        });
    }
    Notices::post(Notices::kCancelUpload);
    EXPECT_TRUE(calls.waitFor(1));
}

// A post wakes one thread of the observing process, however many observers it has;
// an observer may end another one from inside its callback.
TEST_F(NoticesTest, OneThreadServesEveryObserver) {
    Calls calls;
    std::function<void()> count = calls.callback();
    std::thread::id changedOn, pulledOn;
    std::unique_ptr<NoticeObservation> other = Notices::observe(Notices::kKeptFolder, [] {});
    auto changed = Notices::observe(Notices::kChanged, [&] {
        changedOn = std::this_thread::get_id();
        other.reset();
        count();
    });
    auto pulled = Notices::observe(Notices::kPulled, [&] {
        pulledOn = std::this_thread::get_id();
        count();
    });
    Notices::post(Notices::kChanged);
    Notices::post(Notices::kPulled);
    ASSERT_TRUE(calls.waitFor(2));
    changed.reset();
    pulled.reset();
    EXPECT_EQ(changedOn, pulledOn);
    EXPECT_NE(changedOn, std::this_thread::get_id());
    EXPECT_EQ(other, nullptr);
}

// The writes of each notice's file in the notices folder, as every observer sees
// them. The kernel merges a write's event into an unread identical one: a test reads
// after each write it means to count.
class Writes {
public:
    Writes() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(Notices::folder());
        ::inotify_add_watch(fd_, Notices::folder().c_str(), IN_CLOSE_WRITE);
    }
    ~Writes() { ::close(fd_); }
    // The writes of `name` read so far (each call reads what arrived since).
    int of(const std::string& name) {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) ++counts_[e->name];
                p += sizeof(inotify_event) + e->len;
            }
        return counts_[name];
    }

private:
    int fd_;
    std::map<std::string, int> counts_;
};

// A burst of soon-posts of one name writes its file a few times, not once per post,
// and the burst's last post is written all the same: a moment later, or as the process
// exits.
TEST_F(NoticesTest, PostsCloseTogetherAreFoldedAndTheLastIsNeverLost) {
    Writes writes;
    for (int i = 0; i < 200; ++i) {
        Notices::postSoon(Notices::kChanged);
        writes.of(Notices::kChanged);
    }
    EXPECT_LT(writes.of(Notices::kChanged), 50);
    EXPECT_TRUE(testing::eventually([&] { return writes.of(Notices::kChanged) >= 2; }));
    // A plain post is never held back.
    Notices::postSoon(Notices::kChanged);
    const int before = writes.of(Notices::kChanged);
    Notices::post(Notices::kChanged);
    EXPECT_EQ(writes.of(Notices::kChanged), before + 1);


    // A post folded into a later one goes at once when the process is on its way out.
    Notices::post(Notices::kPulled);
    ASSERT_EQ(writes.of(Notices::kPulled), 1);
    Notices::postSoon(Notices::kPulled);
    Notices::writeFolded();
    EXPECT_EQ(writes.of(Notices::kPulled), 2);
}

TEST_F(NoticesTest, InvalidNamesAreRefused) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"com.tarveldrive.signal", true}, {"com.tarveldrive.a-b_c.9", true},
        {"com.tarveldrive.", false}, {"com.tarveldrive./x", false}, {"com.tarveldrive.a b", false},
        {"com.other.signal", false}, {"signal", false}, {"", false},
        {"com.tarveldrive." + std::string(300, 'a'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Notices::isValidName(c.name), c.valid) << c.name;
        if (c.valid) continue;
        EXPECT_THROW(Notices::observe(c.name, [] {}), std::invalid_argument) << c.name;
        Notices::post(c.name);
    }
    // Refused posts leave nothing behind.
    EXPECT_FALSE(fs::exists(Notices::folder()) && !fs::is_empty(Notices::folder()));
}

}  // namespace
}  // namespace tarvel
