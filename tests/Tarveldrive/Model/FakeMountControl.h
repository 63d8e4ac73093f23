// A mount control that keeps the mount in memory and logs every call in order, for
// the model's tests. Its switches decide how each step goes. Thread-safe.
#pragma once

#include "Tarveldrive/Model/Ports/MountControl.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

class FakeMountControl : public app::MountControl {
public:
    // The mount: flags while mounted.
    std::optional<Flags> mounted;
    // Thrown by the step when set (as MountError).
    std::optional<std::string> prepareFailure, runFailure;
    // Runs inside runFileSystem before it mounts (a test's hook, e.g. a gate).
    std::function<void()> duringRun;
    // Runs inside unmount before the command (a test's hook, e.g. a gate).
    std::function<void()> duringUnmount;
    // Whether the unmount command succeeds, per kind.
    bool plainUnmountWorks = true, forcedUnmountWorks = true;
    // After a forced unmount whose command failed, the drive is gone after this many
    // more looks at the table (never when negative).
    int forcedGoneAfterLooks = -1;
    // The held root: whether it can be held, and whether someone detached it.
    bool rootHoldable = true, detached = false;
    // A dead mount stays listed while not mounted (its daemon gone).
    bool dead = false;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls())
            if (c.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

    std::optional<Flags> mountFlags(const std::filesystem::path& mountPoint) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("flags " + mountPoint.string());
        if (mounted && goneCountdown_ > 0 && --goneCountdown_ == 0) mounted.reset();
        return mounted;
    }
    bool listed(const std::filesystem::path&) override {
        std::lock_guard lock(mutex_);
        return mounted.has_value() || dead;
    }
    void makeFolder(const std::filesystem::path& folder) override { record("folder " + folder.string()); }
    void prepareMountPoint(const std::filesystem::path& mountPoint) override {
        record("prepare " + mountPoint.string());
        if (prepareFailure) throw app::MountError(*prepareFailure);
    }
    void runFileSystem(const std::filesystem::path& resource, const std::filesystem::path& mountPoint) override {
        record("run " + resource.string() + " " + mountPoint.string());
        if (duringRun) duringRun();
        std::lock_guard lock(mutex_);
        if (runFailure) throw app::MountError(*runFailure);
        mounted = 0;
    }
    bool unmount(const std::filesystem::path& mountPoint, bool force) override {
        if (duringUnmount) duringUnmount();
        std::lock_guard lock(mutex_);
        calls_.push_back(std::string(force ? "unmount -z " : "unmount ") + mountPoint.string());
        // A plain unmount fails busy while the root is held, as the kernel's does.
        const bool works = force ? forcedUnmountWorks : plainUnmountWorks && !held_;
        if (works) {
            mounted.reset();
            held_ = false;
        } else if (force && forcedGoneAfterLooks >= 0) {
            goneCountdown_ = forcedGoneAfterLooks + 1;
        }
        return works;
    }
    void pause(std::chrono::milliseconds duration) override {
        record("pause " + std::to_string(duration.count()));
    }
    bool holdRoot(const std::filesystem::path& mountPoint) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("hold " + mountPoint.string());
        if (!held_ && mounted && rootHoldable) held_ = true;
        return held_;
    }
    void releaseRoot() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("release");
        held_ = false;
    }
    bool heldRootDetached() override {
        std::lock_guard lock(mutex_);
        return held_ && detached;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool held_ = false;
    int goneCountdown_ = 0;
};

}  // namespace tarvel::testing
