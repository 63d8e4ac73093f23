// Takes a mounted drive down in the order the mount program does: the kernel mount
// first (checking that it went and that no watchdog had to fire), then the drive's
// flush and the clouds' stacks. Each piece may be missing (a set-up that stopped
// early); each is reset.
#pragma once

#include "KernelMount.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tarvel::testing {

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
