#include "Tarveldrive/Model/Onboarding/FuseGuide.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

namespace tarvel::app {

FuseGuide::FuseGuide(Parts parts) : parts_(std::move(parts)) {}

FuseGuide::~FuseGuide() {
    *alive_ = false;
    if (timer_) parts_.queue->cancel(timer_);
}

std::string FuseGuide::stepText(FuseCheck check) {
    switch (check) {
        case FuseCheck::kernelModule: return "load the kernel's fuse module";
        case FuseCheck::deviceAccess: return "let your account use /dev/fuse";
        case FuseCheck::fusermount: return "install fusermount3, set-uid root";
        case FuseCheck::mountPoint: return "free the drive's folder";
        case FuseCheck::allowOther: return "allow other users in /etc/fuse.conf";
    }
    return {};
}

std::vector<FuseGuide::Step> FuseGuide::stepsOf(const FuseReadiness& readiness) {
    std::vector<Step> rows;
    bool activeGiven = false;
    for (const auto& c : readiness.checks) {
        Step s;
        s.number = static_cast<int>(rows.size()) + 1;
        s.check = c.check;
        s.text = stepText(c.check);
        s.done = c.passed;
        if (!c.passed) {
            s.problem = c.problem;
            s.command = c.command;
            s.active = !activeGiven;
            activeGiven = true;
        }
        rows.push_back(std::move(s));
    }
    return rows;
}

std::string FuseGuide::title() const {
    return on.get() ? "the drive is on" : "turn on the drive";
}

std::string FuseGuide::subtitle() const {
    if (on.get()) return "you can close this guide";
    int left = 0;
    for (const auto& s : steps.get()) left += s.done ? 0 : 1;
    return left == 1 ? "last step" : "once, on this computer";
}

void FuseGuide::show() {
    if (open.get()) return;
    on.set(false);
    // Shown after a failed mount: a first probe that passes is a change to ready too.
    everFailed_ = true;
    open.set(true);
    parts_.program->track("settings_guide_shown", nlohmann::json::object());
    tick();
}

void FuseGuide::close() {
    if (timer_) parts_.queue->cancel(timer_);
    timer_ = 0;
    open.set(false);
}

void FuseGuide::tick() {
    timer_ = 0;
    if (!open.get()) return;
    const bool mounted = parts_.program->isMounted();
    if (mounted && on.get()) {
        // The success message has stood for a tick: done.
        close();
        return;
    }
    on.set(mounted);
    timer_ = parts_.queue->postAfter(tickInterval, [this] { tick(); });
    if (mounted || probing_) return;
    probing_ = true;
    auto point = parts_.program->mountPoint();
    const bool allowOther = parts_.program->wantsAllowOther();
    auto* probe = parts_.probe;
    std::weak_ptr<bool> alive = alive_;
    parts_.background->run([probe, point, allowOther] { return probe->probe(point, allowOther); },
                           [this, alive](Result<FuseReadiness> result) {
                               if (alive.expired() || !*alive.lock()) return;
                               probing_ = false;
                               if (result.ok()) probed(result.get());
                           });
}

void FuseGuide::probed(const FuseReadiness& readiness) {
    if (!open.get()) return;
    steps.set(stepsOf(readiness));
    if (!readiness.ready()) {
        everFailed_ = true;
        return;
    }
    // Ready now: one retry per change to ready.
    const bool becameReady = everFailed_;
    everFailed_ = false;
    if (!becameReady || retrying_) return;
    if (parts_.program->isMounted()) return;
    if (!parts_.program->mayMount()) return;
    start(retryMount(alive_), [](std::exception_ptr) {});
}

Task<void> FuseGuide::retryMount(std::shared_ptr<bool> alive) {
    retrying_ = true;
    MainQueue& queue = *parts_.queue;
    for (int pass = 0; pass < retryPasses; ++pass) {
        if (!*alive) co_return;
        if (!parts_.program->isMounted()) {
            ++mountAttempts_;
            auto work = [program = parts_.program] { program->mountDrive(); };
            try {
                co_await parts_.background->run(work);
            } catch (const std::exception& e) {
                appLog().info("mount retry failed: {}", e.what());
            }
            if (!*alive) co_return;
        }
        try {
            co_await sleepFor(queue, retryGap);
        } catch (const Cancelled&) {
        }
        if (!*alive) co_return;
    }
    retrying_ = false;
}

}  // namespace tarvel::app
