// The drive mounted in the test's own process, as the mount program builds it.
// `bringUp` starts the clouds the home's settings name with the program's own stacks
// and mounts the drive at <home>/mnt (links point into <home>/home). `takeDown` takes
// it down in the order the mount program does: the kernel mount first (checking that
// it went and that no watchdog had to fire), then the drive's flush and the clouds'
// stacks. Each piece may be missing (a set-up that stopped early); each is reset.
#pragma once

#include "KernelMount.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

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

}  // namespace tarvel::testing
