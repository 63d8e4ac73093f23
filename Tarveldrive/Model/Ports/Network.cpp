#include "Tarveldrive/Model/Ports/Network.h"

namespace tarvel::app {

namespace {

class SystemNetwork final : public Network {
public:
    std::unique_ptr<Watch> watch(MainQueue& queue, Handler handler) override {
        struct Held final : Watch {
            std::unique_ptr<NetworkMonitor> monitor;
        };
        auto held = std::make_unique<Held>();
        auto shared = std::make_shared<Handler>(std::move(handler));
        held->monitor = NetworkMonitor::system(
            [&queue, shared](const NetworkPath& path) { queue.post([shared, path] { (*shared)(path); }); });
        return held;
    }
};

}  // namespace

std::unique_ptr<Network> Network::system() { return std::make_unique<SystemNetwork>(); }

}  // namespace tarvel::app
