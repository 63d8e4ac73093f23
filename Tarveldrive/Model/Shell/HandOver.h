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
// Main thread only; the retries are scheduled through the `after` hook.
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

    struct Hooks {
        std::function<void(Duration, std::function<void()>)> after;  // run later on the main thread
        std::function<void()> startUp;                               // this copy runs
        std::function<void(const InstanceRequest&)> handle;         // this copy's own request, after startUp
        std::function<void(int status)> exit;                        // this launch ends
        std::function<void(const std::string&)> log;
    };

    HandOver(InstanceChannel& channel, Hooks hooks);

    // Starts the hand-over of this launch's request. Call once.
    void begin(InstanceRequest request);
    Outcome outcome() const { return outcome_; }

private:
    void attempt(int unanswered);

    InstanceChannel& channel_;
    Hooks hooks_;
    InstanceRequest request_;
    Outcome outcome_ = Outcome::pending;
};

}  // namespace tarvel::app
