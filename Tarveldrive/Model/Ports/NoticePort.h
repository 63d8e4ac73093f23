// Cross-process notices ("com.tarveldrive.*") as the model uses them: posting one, and
// observing one with its callback run on the main queue. The system implementation is
// the core's notices layer (Platform/Notices.h); tests use a fake that records posts
// and delivers notices by hand.
// Thread-safe. Destroying an observation stops it; a callback already handed to the
// main queue may still run, so callbacks must not outlive what they capture (the
// model keeps its observations for its whole life).
#pragma once

#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace tarvel::app {

class NoticePort {
public:
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~NoticePort() = default;
    virtual void post(const std::string& name) = 0;
    // `callback` runs on `queue` after each (coalesced) post of `name`.
    virtual std::unique_ptr<Observation> observe(const std::string& name, MainQueue& queue,
                                                 std::function<void()> callback) = 0;

    // The notices of this computer (the core's notices layer).
    static std::unique_ptr<NoticePort> system();
};

}  // namespace tarvel::app
