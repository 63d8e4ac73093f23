#include "Tarveldrive/Model/Ports/NoticePort.h"

#include "Platform/Notices.h"

namespace tarvel::app {

namespace {

class SystemNotices final : public NoticePort {
public:
    void post(const std::string& name) override { Notices::post(name); }

    std::unique_ptr<Observation> observe(const std::string& name, MainQueue& queue,
                                         std::function<void()> callback) override {
        struct Held final : Observation {
            std::unique_ptr<NoticeObservation> inner;
        };
        auto held = std::make_unique<Held>();
        auto shared = std::make_shared<std::function<void()>>(std::move(callback));
        held->inner = Notices::observe(name, [&queue, shared] { queue.post([shared] { (*shared)(); }); });
        return held;
    }
};

}  // namespace

std::unique_ptr<NoticePort> NoticePort::system() { return std::make_unique<SystemNotices>(); }

}  // namespace tarvel::app
