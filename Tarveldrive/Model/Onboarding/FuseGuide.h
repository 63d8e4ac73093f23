// The FUSE readiness guide: a small floating panel shown when the drive could not be
// mounted because this computer isn't ready for user mounts. It lists one numbered
// step per readiness check (their badges from the probe, each failed one with a
// command to copy), probes again every second while open, retries the mount once
// every check has come to pass, turns into "the drive is on" once the drive is
// mounted, and closes itself a tick later.
//
// The retry: at most 5 passes, 1 s apart; a pass mounts only while the drive is not
// mounted, ignoring failures (the next probe shows what is still wrong). It starts
// when a probe finds every check passing after one that did not (or the first probe
// of an open guide passing at once), at least one cloud is connected, no update is
// being installed and the model is ready to mount; one retry runs at a time.
//
// Confined to the main queue; the probe and the mounts run on background.
#pragma once

#include "Tarveldrive/Model/Ports/FuseProbe.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::app {

class FuseGuide {
public:
    static constexpr Duration tickInterval = std::chrono::seconds(1);
    static constexpr Duration retryGap = std::chrono::seconds(1);
    static constexpr int retryPasses = 5;

    // Port: what the guide reads of the program and asks of it. The program
    // implements all of it; the tests' fakes implement the same interface.
    class Program {
    public:
        virtual ~Program() = default;
        virtual std::filesystem::path mountPoint() = 0;
        // Whether a setting asks for other users' access to the drive.
        virtual bool wantsAllowOther() = 0;
        // A quick mount-table read.
        virtual bool isMounted() = 0;
        // Blocks; throws on failure. Called on a background thread.
        virtual void mountDrive() = 0;
        // At least one cloud connected, no update installing, the model ready to mount.
        virtual bool mayMount() = 0;
        virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
    };

    struct Parts {
        MainQueue* queue = nullptr;
        Background* background = nullptr;
        FuseProbe* probe = nullptr;
        Program* program = nullptr;
    };

    // One numbered row of the panel.
    struct Step {
        int number = 0;
        FuseCheck check = FuseCheck::kernelModule;
        std::string text;      // what the step asks for
        std::string problem;   // why it failed; empty when done
        std::string command;   // to copy; empty when done or none
        bool done = false;
        bool active = false;   // the first step not done
        friend bool operator==(const Step&, const Step&) = default;
    };

    // REQUIRES: every part set; each outlives the guide, the program also any mount
    // a retry left running.
    explicit FuseGuide(Parts parts);
    ~FuseGuide();
    FuseGuide(const FuseGuide&) = delete;
    FuseGuide& operator=(const FuseGuide&) = delete;

    Observed<bool> open{false};
    Observed<bool> on{false};
    Observed<std::vector<Step>> steps;

    // Opens the guide (sends "settings_guide_shown") and probes at once. A second call
    // while open changes nothing.
    void show();
    // Stops probing and closes; safe when closed. A running retry finishes its pass.
    void close();

    std::string title() const;
    std::string subtitle() const;
    // The step text of each check.
    static std::string stepText(FuseCheck check);
    // The rows of a probe's result.
    static std::vector<Step> stepsOf(const FuseReadiness& readiness);

    // How many mount calls the retries made (tests and the log read it).
    int mountAttempts() const { return mountAttempts_; }
    bool retrying() const { return retrying_; }

private:
    void tick();
    void probed(const FuseReadiness& readiness);
    Task<void> retryMount(std::shared_ptr<bool> alive);

    Parts parts_;
    MainQueue::TimerId timer_ = 0;
    bool probing_ = false;
    bool everFailed_ = false;
    bool retrying_ = false;
    int mountAttempts_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
