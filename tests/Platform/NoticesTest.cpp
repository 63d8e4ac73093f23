#include "Platform/Notices.h"

#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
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
