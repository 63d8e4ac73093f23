// Test support for tests that mount the drive with the real file system program: a
// watchdog that, when the test hangs past its limit, detaches the mount and ends the
// daemon; and the same clear-up for the test's end. Whether a mount is left is read
// from the raw mount table (the folder's blanks escaped), independent of the code
// under test. Make it on the test's thread; `finish` from the same thread.
#pragma once

#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/Desktop/Mount/MountTable.h"
#include "Tarveldrive/Desktop/Mount/RunTool.h"
#include "support/ProcessEnd.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace tarvel::testing {

class MountWatchdog {
public:
    MountWatchdog(std::filesystem::path mountPoint, app::FuseMountControl& control,
                  std::chrono::seconds limit = std::chrono::seconds(180))
        : mountPoint_(std::move(mountPoint)), control_(control) {
        thread_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) clearUp();
        });
    }
    ~MountWatchdog() { stop(); }
    MountWatchdog(const MountWatchdog&) = delete;
    MountWatchdog& operator=(const MountWatchdog&) = delete;

    // Stops the watchdog; true when no mount was left at the mount point. Clears up
    // either way.
    bool finish() {
        stop();
        const bool clean = !anyMountLeft();
        clearUp();
        return clean;
    }
    bool anyMountLeft() const {
        std::string escaped;
        for (char c : mountPoint_.string()) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        return app::readMountInfo().find(" " + escaped + " ") != std::string::npos;
    }
    void clearUp() {
        const pid_t daemon = control_.daemonOf(mountPoint_);
        for (int i = 0; i < 4 && anyMountLeft(); ++i) {
            try {
                app::runTool("fusermount3", {"-u", "-z", mountPoint_.string()});
            } catch (const app::MountError&) {
            }
        }
        if (daemon != 0) {
            ::kill(daemon, SIGKILL);
            processEnds(daemon);
        }
    }

private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::filesystem::path mountPoint_;
    app::FuseMountControl& control_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace tarvel::testing
