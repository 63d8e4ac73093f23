#include "Tarveldrive/Model/Palette/HotKeyRegistry.h"

namespace tarvel::app {

HotKeyRegistry::HotKeyRegistry(HotKeys& port, MainQueue& queue) : port_(port), queue_(queue) {
    port_.setPressed([this, alive = std::weak_ptr<bool>(alive_)](HotKey key, uint32_t time) {
        if (auto a = alive.lock(); a && *a) pressed(key, time);
    });
}

HotKeyRegistry::~HotKeyRegistry() {
    *alive_ = false;
    port_.setPressed({});
}

bool HotKeyRegistry::registerKey(HotKey key, Action action) {
    actions_[key] = std::move(action);
    if (isRegistered(key)) return true;
    if (!port_.grab(key)) return false;
    registered.modify([key](auto& keys) { keys.insert(key); });
    return true;
}

void HotKeyRegistry::unregisterKey(HotKey key) {
    if (!isRegistered(key)) return;
    port_.ungrab(key);
    registered.modify([key](auto& keys) { keys.erase(key); });
}

void HotKeyRegistry::pressed(HotKey key, uint32_t time) {
    if (!isRegistered(key)) return;
    // The action runs on its own turn of the queue, never inside the press's callback.
    queue_.post([this, alive = std::weak_ptr<bool>(alive_), key, time] {
        auto a = alive.lock();
        if (!a || !*a || !isRegistered(key)) return;
        auto it = actions_.find(key);
        if (it != actions_.end() && it->second) it->second(time);
    });
}

}  // namespace tarvel::app
