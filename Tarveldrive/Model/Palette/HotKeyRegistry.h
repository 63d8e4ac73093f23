// The application's two global hot keys: which action each runs and whether the
// window system gave it to us. Registering a key stores its action (replacing an
// earlier one) and takes the key once; a key another program holds stays
// unregistered, which `registered` shows (the settings read it rather than a switch
// that claims a dead key works), and registering it again tries again. Unregistering
// gives the key back and keeps the action. A press runs the key's action from the main
// queue, after the press's own callback has returned.
//
// Confined to the main queue. REQUIRES: the port and the queue outlive it.
#pragma once

#include "Tarveldrive/Model/Ports/HotKeys.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace tarvel::app {

class HotKeyRegistry {
public:
    using Action = std::function<void(uint32_t eventTime)>;

    HotKeyRegistry(HotKeys& port, MainQueue& queue);
    ~HotKeyRegistry();
    HotKeyRegistry(const HotKeyRegistry&) = delete;
    HotKeyRegistry& operator=(const HotKeyRegistry&) = delete;

    // The keys the window system gave us.
    Observed<std::set<HotKey>> registered;

    // True when the key is registered afterwards.
    bool registerKey(HotKey key, Action action);
    void unregisterKey(HotKey key);
    bool isRegistered(HotKey key) const { return registered->contains(key); }

private:
    void pressed(HotKey key, uint32_t time);

    HotKeys& port_;
    MainQueue& queue_;
    std::map<HotKey, Action> actions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
