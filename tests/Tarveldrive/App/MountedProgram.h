// Test support: a fixture for the real `tarveldrive` program mounting its drive in a
// temporary home with the local Google Drive server: the mount point, a mount control
// of the real file system program to look at the mount, and a watchdog that detaches
// the mount and ends the daemon when a test hangs. Skips where /dev/fuse is missing.
#pragma once

#include "Platform/DefaultMountPoint.h"
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/MountWatchdog.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::testing {

class MountedProgram : public TempHome {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
        mountPoint = home() / kDefaultMountFolderName;
        app::FuseMountControl::Options options;
        options.program = TD_FS_PROGRAM;
        control = std::make_unique<app::FuseMountControl>(options);
        watchdog = std::make_unique<MountWatchdog>(mountPoint, *control);
    }
    void TearDown() override {
        if (!control) return;
        if (!watchdog->finish()) ADD_FAILURE() << "a mount was left behind";
        TempHome::TearDown();
    }
    bool listed() const { return watchdog->anyMountLeft(); }
    // The program's environment: the local servers' configuration, and the file
    // system program found beside nothing but in PATH.
    std::vector<std::string> environment() const {
        return {std::string("TARVELDRIVE_CONFIG=") + std::getenv("TARVELDRIVE_CONFIG"),
                "PATH=" + std::filesystem::path(TD_FS_PROGRAM).parent_path().string() + ":/usr/bin:/bin"};
    }

    std::filesystem::path mountPoint;
    std::unique_ptr<app::FuseMountControl> control;
    std::unique_ptr<MountWatchdog> watchdog;
};

}  // namespace tarvel::testing
