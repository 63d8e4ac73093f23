// The drive mounted in the test's own process, as the mount program builds it.
// `bringUp` starts the clouds the home's settings name with the program's own stacks
// and mounts the drive at <home>/mnt (links point into <home>/home). `takeDown` takes
// it down in the order the mount program does: the kernel mount first (checking that
// it went and that no watchdog had to fire), then the drive's flush and the clouds'
// stacks. Each piece may be missing (a set-up that stopped early); each is reset.
// `InProcessMountTest` is a fixture holding those pieces in a temporary home.
#pragma once

#include "KernelMount.h"
#include "support/TempHome.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace tarvel::testing {

inline void bringUp(const std::filesystem::path& home, std::unique_ptr<Paths>& paths, std::unique_ptr<Clouds>& clouds,
                    std::unique_ptr<TarvelVolume>& volume, std::unique_ptr<KernelMount>& mount) {
    const auto appGroup = Paths::bundleAppGroup();
    paths = std::make_unique<Paths>(Paths::forAppGroup(appGroup));
    clouds = std::make_unique<Clouds>(Settings::forAppGroup(appGroup), *paths, makeCoreFactory(*paths));
    clouds->startAll();
    volume = std::make_unique<TarvelVolume>(*clouds, TarvelVolume::LinkPlaces{home / "mnt", home / "home"});
    mount = std::make_unique<KernelMount>(*volume, home / "mnt");
}

inline void takeDown(std::unique_ptr<KernelMount>& mount, std::unique_ptr<TarvelVolume>& volume,
                     std::unique_ptr<Clouds>& clouds) {
    if (mount) {
        mount->stop();
        EXPECT_FALSE(mount->watchdogFired());
        EXPECT_EQ(mountTypeAt(mount->path()), "");
    }
    mount.reset();
    if (volume) volume->unmount(std::chrono::seconds(5));
    if (clouds) clouds->stopAll();
    volume.reset();
    clouds.reset();
}

// A temporary home in which a test brings the drive up in its own process; skipped
// where there is no /dev/fuse. Whatever is up is taken down at the end.
class InProcessMountTest : public TempHome {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
    }
    void TearDown() override {
        takeDownDrive();
        TempHome::TearDown();
    }
    void bringUpDrive() { bringUp(home(), paths, clouds, volume, mount); }
    void takeDownDrive() { takeDown(mount, volume, clouds); }

    std::unique_ptr<Paths> paths;
    std::unique_ptr<Clouds> clouds;
    std::unique_ptr<TarvelVolume> volume;
    std::unique_ptr<KernelMount> mount;
};

}  // namespace tarvel::testing
