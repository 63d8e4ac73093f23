#include "Tarveldrive/Model/Shell/HandOver.h"

namespace tarvel::app {

HandOver::HandOver(InstanceChannel& channel, Program& program) : channel_(channel), program_(program) {}

void HandOver::begin(InstanceRequest request) {
    request_ = std::move(request);
    attempt(0);
}

void HandOver::attempt(int unanswered) {
    if (outcome_ != Outcome::pending) return;
    if (channel_.claim()) {
        outcome_ = Outcome::startedUp;
        program_.startUp();
        if (request_.verb != InstanceRequest::Verb::activate) program_.handle(request_);
        return;
    }
    switch (channel_.send(request_)) {
        case InstanceChannel::Answer::taken:
            outcome_ = Outcome::handedOver;
            program_.exit(0);
            return;
        case InstanceChannel::Answer::quitting:
            // The older copy is on its way out: wait for its lock, however long the
            // quit takes (its own limit is 10 s).
            program_.after(kRetry, [this] { attempt(0); });
            return;
        case InstanceChannel::Answer::unreachable:
            if (unanswered + 1 >= kMaxUnanswered) {
                outcome_ = Outcome::gaveUp;
                program_.log("tarveldrive is already running but doesn't answer; not starting a second copy");
                program_.exit(1);
                return;
            }
            program_.after(kRetry, [this, unanswered] { attempt(unanswered + 1); });
            return;
    }
}

}  // namespace tarvel::app
