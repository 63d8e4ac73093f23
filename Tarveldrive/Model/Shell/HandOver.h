// Keeps one copy of the program per user. A launch first tries to become the running
// copy; when another copy holds the instance lock, the launch hands it its request
// (come forward, URLs, a file-manager verb) and ends.
//
// A launch waits only while the other copy reports that it is quitting (a relaunch,
// an update): it retries every 0.2 s and starts up as soon as the lock is free. A
// copy that holds the lock but does not answer gets 50 tries (about 10 s; it may be
// between taking the lock and listening) before this launch gives up and ends, so two
// copies never run on one drive.
//
// Main thread only; the retries are scheduled through the program's `after`.
#pragma once

#include "Tarveldrive/Model/Ports/InstanceChannel.h"
#include "Tarveldrive/Model/Runtime/Clock.h"

#include <chrono>
#include <functional>
#include <string>

namespace tarvel::app {

class HandOver {
public:
    static constexpr Duration kRetry = std::chrono::milliseconds(200);
    static constexpr int kMaxUnanswered = 50;

    enum class Outcome { pending, startedUp, handedOver, gaveUp };

    // Port: the launch around the hand-over. The program implements all of it; the
    // tests' fakes implement the same interface.
    class Program {
    public:
        virtual ~Program() = default;
        // Runs `work` later on the main thread.
        virtual void after(Duration delay, std::function<void()> work) = 0;
        // This copy runs.
        virtual void startUp() = 0;
        // This copy's own request, after startUp.
        virtual void handle(const InstanceRequest& request) = 0;
        // This launch ends.
        virtual void exit(int status) = 0;
        virtual void log(const std::string& message) = 0;
    };

    // REQUIRES: both outlive the hand-over.
    HandOver(InstanceChannel& channel, Program& program);

    // Starts the hand-over of this launch's request. Call once.
    void begin(InstanceRequest request);
    Outcome outcome() const { return outcome_; }

private:
    void attempt(int unanswered);

    InstanceChannel& channel_;
    Program& program_;
    InstanceRequest request_;
    Outcome outcome_ = Outcome::pending;
};

}  // namespace tarvel::app
