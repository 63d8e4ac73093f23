// The program's encryption checks over a model of fakes: a refresh that leaves the
// drive ready to mount mounts it, unless it is mounted already, an update is being
// installed, it was unmounted from outside or no cloud is connected.
#include "../Model/App/ModelFixture.h"
#include "../Model/FakeMountControl.h"
#include "Tarveldrive/App/ModelEncryption.h"

#include <gtest/gtest.h>

namespace tarvel::app::testing {
namespace {

class ModelEncryptionTest : public ModelTest {};

TEST_F(ModelEncryptionTest, ARefreshMountsTheDriveOnceItMayBeMounted) {
    struct Case {
        const char* what;
        bool connected, isMounted, installing, unmountedFromOutside;
        int mounts;
    };
    const Case cases[] = {
        {"ready and off", true, false, false, false, 1},
        {"mounted already", true, true, false, false, 0},
        {"an update installing", true, false, true, false, 0},
        {"unmounted from outside", true, false, false, true, 0},
        {"no cloud connected", false, false, false, false, 0},
    };
    for (const Case& k : cases) {
        model.reset();
        std::filesystem::remove_all(paths.supportDir());
        paths.createDirectories();
        if (k.connected) connect(CloudID::google);
        // Seen mounted, then gone from the mount table without the program's unmount.
        tarvel::testing::FakeMountControl control;
        if (k.unmountedFromOutside) {
            control.mounted = 0;
            drive = std::make_shared<DriveMount>(control, paths.supportDir() / "fs",
                                                 [this] { return paths.supportDir() / "mnt"; },
                                                 [](std::function<void()>) {});
            drive->isMounted();
            control.mounted.reset();
            drive->isMounted();
        }
        AppModel& m = build();
        mounted = k.isMounted;
        mountCalls = 0;
        installing = k.installing;
        ModelEncryption encryption(m);
        EXPECT_EQ(encryption.shouldMount(), k.mounts == 1) << k.what;
        start(encryption.status().refresh());
        clock.settle();
        EXPECT_EQ(mountCalls, k.mounts) << k.what;
        model.reset();
        drive.reset();
    }
}

}  // namespace
}  // namespace tarvel::app::testing
