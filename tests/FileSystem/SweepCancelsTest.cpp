// The cancel sweep: the uploads the application marked for cancelling are cancelled
// in the cloud they belong to and no other, the pulled notice tells the application,
// and a request made while a sweep runs is not lost: the sweep runs once more.
#include "DriveFixture.h"

#include "FileSystem/ItemID.h"
#include "Platform/Notices.h"
#include "support/Eventually.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>

namespace tarvel::testing {
namespace {

class SweepCancelsTest : public DriveFixture {
protected:
    void SetUp() override {
        DriveFixture::SetUp();
        if (const char* h = std::getenv("TARVELDRIVE_HOME")) savedHome = h;
        ::setenv("TARVELDRIVE_HOME", (dir.path() / "td-home").c_str(), 1);  // notices stay here
        open();
    }
    void TearDown() override {
        DriveFixture::TearDown();
        *storeHook = nullptr;
        if (savedHome)
            ::setenv("TARVELDRIVE_HOME", savedHome->c_str(), 1);
        else
            ::unsetenv("TARVELDRIVE_HOME");
    }
    // A new file written and closed in the cloud's top folder: its staged upload's id.
    std::string stagedUpload(const CloudID& id, const std::string& name) {
        const auto top = ItemID::topFolder(tagOf(id));
        const auto file = volume->create(top, name, false, std::nullopt);
        volume->open(file.id);
        volume->write(file.id, std::string_view("edited"), 0);
        volume->flush(file.id);
        volume->release(file.id);
        // A new file's first save is staged by the closers, soon after its close; the
        // engine shows the stage before it writes the row.
        std::optional<std::string> staged;
        eventually([&] {
            for (const auto& r : cloud(id).engine->staged())
                if (r.name == name) staged = r.id;
            return staged && storeOf(id).upload(*staged);
        });
        return staged.value_or("");
    }
    MetadataStore& storeOf(const CloudID& id) { return *cloud(id).volume->setup().store; }
    static bool cancelled(FakeCloud& c, const std::string& upload) {
        const auto calls = c.engine->calls();
        return std::find(calls.begin(), calls.end(), "cancelByUser " + upload) != calls.end();
    }
    std::optional<std::string> savedHome;
};

TEST_F(SweepCancelsTest, MarkedUploadsAreCancelledInTheirOwnCloudAndThePullIsAnnounced) {
    const auto mine = stagedUpload(CloudID::google, "mine.txt");
    const auto kept = stagedUpload(CloudID::google, "kept.txt");
    const auto other = stagedUpload(kSecond, "other.txt");
    std::atomic<int> pulled{0};
    auto watch = Notices::observe(Notices::kPulled, [&] { ++pulled; });
    ASSERT_TRUE(storeOf(CloudID::google).requestCancel(mine));

    clouds->sweepCancels();
    // The engine records the call before it drops the row.
    ASSERT_TRUE(eventually(
        [&] { return cancelled(cloud(CloudID::google), mine) && !storeOf(CloudID::google).upload(mine); }));
    EXPECT_TRUE(eventually([&] { return pulled.load() > 0; }));
    EXPECT_TRUE(storeOf(CloudID::google).upload(kept));
    EXPECT_TRUE(storeOf(kSecond).upload(other));
    EXPECT_FALSE(cancelled(cloud(CloudID::google), kept));
    EXPECT_FALSE(cancelled(cloud(kSecond), other));
}

TEST_F(SweepCancelsTest, ARequestDuringARunningSweepRunsItOnceMore) {
    const auto ready = clouds->readyClouds();
    ASSERT_EQ(ready.size(), 2u);
    const CloudID first = ready[0], second = ready[1];
    const auto late = stagedUpload(first, "late.txt");

    // Hold the sweep once it has read the first cloud's marks.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> held{false};
    *storeHook = [&, name = second.key()](const std::string& stack) {
        if (stack == name && !held.exchange(true)) {
            entered.set_value();
            released.wait();
        }
    };
    clouds->sweepCancels();
    entered.get_future().wait();
    // Marked too late for the pass under way, and asked for while it runs.
    ASSERT_TRUE(storeOf(first).requestCancel(late));
    clouds->sweepCancels();
    release.set_value();

    EXPECT_TRUE(eventually([&] { return cancelled(cloud(first), late) && !storeOf(first).upload(late); }));
    // The second pass still asks the second cloud for its store, through the hook and
    // what it holds of this body: the registry ends (and waits for the sweep) first.
    volume.reset();
    clouds.reset();
}

}  // namespace
}  // namespace tarvel::testing
