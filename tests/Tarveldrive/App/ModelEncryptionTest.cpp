// The program's encryption checks over a model of fakes: a refresh that leaves the
// drive ready to mount mounts it, unless it is mounted already, an update is being
// installed or no cloud is connected.
#include "../Model/App/ModelFixture.h"
#include "Tarveldrive/App/ModelEncryption.h"

#include <gtest/gtest.h>

namespace tarvel::app::testing {
namespace {

class ModelEncryptionTest : public ModelTest {};

TEST_F(ModelEncryptionTest, ARefreshMountsTheDriveOnceItMayBeMounted) {
    struct Case {
        const char* what;
        bool connected, isMounted, installing;
        int mounts;
    };
    const Case cases[] = {
        {"ready and off", true, false, false, 1},
        {"mounted already", true, true, false, 0},
        {"an update installing", true, false, true, 0},
        {"no cloud connected", false, false, false, 0},
    };
    for (const Case& k : cases) {
        model.reset();
        std::filesystem::remove_all(paths.supportDir());
        paths.createDirectories();
        if (k.connected) connect(CloudID::google);
        AppModel& m = build();
        mounted = k.isMounted;
        mountCalls = 0;
        ModelEncryption encryption(m, [this] { return mounted; }, [&k] { return k.installing; });
        EXPECT_EQ(encryption.shouldMount(), k.mounts == 1) << k.what;
        start(encryption.status().refresh());
        clock.settle();
        EXPECT_EQ(mountCalls, k.mounts) << k.what;
    }
}

}  // namespace
}  // namespace tarvel::app::testing
