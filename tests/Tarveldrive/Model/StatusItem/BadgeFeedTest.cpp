/*
 * Changes the offline flag, the pause flag and one cloud's uploads and sign-in on a fixture model,
 * and records each look the animator hands to its callback. Each step sets values, drains the
 * queue and only then reads the last look.
 */
#include "Tarveldrive/Model/StatusItem/BadgeFeed.h"

#include "../App/ModelFixture.h"

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
using namespace std::chrono_literals;

TEST_F(ModelTest, TheBadgeFollowsTheModelWithOneRedrawPerBurstOfChanges) {
    connect(CloudID::google);
    AppModel& m = build();
    // Work queued while the model was built is run off first, so the counts start at the one look
    // drawn while the feed is constructed.
    queue.drain();
    std::vector<BadgeLook> drawn;
    BadgeAnimator animator(queue, [&](const BadgeLook& look) { drawn.push_back(look); });
    BadgeFeed feed(m, animator);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn.back().tooltip, "tarvel drive");
    // Offline and a pause in one burst: one look, the stronger state.
    m.offline.set(true);
    m.syncPausedValue.set(true);
    queue.drain();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn.back().tooltip, "tarvel drive \u00B7 offline");
    m.offline.set(false);
    queue.drain();
    EXPECT_EQ(drawn.back().tooltip, "tarvel drive \u00B7 paused");
    m.syncPausedValue.set(false);
    queue.drain();
    EXPECT_EQ(drawn.back().tooltip, "tarvel drive");
    // An upload in flight on the cloud: syncing, animated.
    Cloud& c = *m.cloud(CloudID::google);
    c.inFlight.set({upload("u1", UploadState::uploading)});
    queue.drain();
    EXPECT_EQ(drawn.back().tooltip, "tarvel drive \u00B7 syncing");
    EXPECT_TRUE(animator.spinning());
    // The upload is still in flight here, so this also checks that attention outranks syncing and
    // stops the spin.
    c.signedOut.set(true);
    queue.drain();
    EXPECT_EQ(drawn.back().tooltip, "tarvel drive \u00B7 needs attention");
    EXPECT_FALSE(animator.spinning());
}
