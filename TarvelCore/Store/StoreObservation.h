// A live observation of a store value: the value is read once at the start and read
// again after every commit of the store's pool in this process, and after
// refresh(); each reading that differs from the last one delivered is handed whole
// to the callback, on the observation's own thread. restart() reads again and hands
// the reading on even when unchanged, as a new observation's first reading is,
// without making a new observation (and thread).
//
// Values are never queued: while the callback runs or a read is under way, further
// triggers fold into one more read, so a slow consumer only ever gets the newest
// value. Changes committed by another process are seen when the caller calls
// refresh() (or MetadataStore::refreshObservations()) on the cross-process notice
// "com.tarveldrive.changed". A failed read goes to the error callback; the next
// trigger reads again.
// Thread-safe. Destroying the handle stops the observation and waits for a running
// callback. REQUIRES: the handle is not destroyed from inside its own callbacks, and
// the store outlives it.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvel {

// The wake-up of one observation: set by triggers, taken by its thread.
class ObservationTrigger {
public:
    // `always`: the reading it asks for is handed on even when unchanged.
    void fire(bool always = false);
    // Waits until fired or stopped; nothing when stopped, else whether a firing since
    // the last take asked for `always`. Clears the marks.
    std::optional<bool> take(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool fired_ = true;  // the first reading happens at the start
    bool always_ = true;
};

// The live observations of one store. Holds weak links, so a destroyed observation
// simply drops out. Thread-safe.
class ObservationHub {
public:
    void add(const std::shared_ptr<ObservationTrigger>& trigger);
    void refreshAll();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<ObservationTrigger>> triggers_;
};

class StoreObservation {
public:
    // `readAndDeliver(always)` reads the value and hands it on when it changed, or
    // whatever it is when `always`; it runs only on the observation's thread. The
    // observation registers itself with `hub`.
    StoreObservation(ObservationHub& hub, std::function<void(bool always)> readAndDeliver);
    ~StoreObservation();
    StoreObservation(const StoreObservation&) = delete;
    StoreObservation& operator=(const StoreObservation&) = delete;

    // Asks for another read. Cheap; callable from any thread.
    void refresh() { trigger_->fire(); }
    // Asks for another read that is handed on even when unchanged. Cheap; any thread.
    void restart() { trigger_->fire(true); }

private:
    std::shared_ptr<ObservationTrigger> trigger_ = std::make_shared<ObservationTrigger>();
    std::function<void(bool)> readAndDeliver_;
    std::jthread thread_;
};

}  // namespace tarvel
