// Runs the model's main queue inside the Qt event loop of the same thread: work
// posted from any thread wakes the loop, and a single-shot timer fires at the queue's
// next deadline. Make it on the main thread, after the queue, and keep it while the
// queue takes work.
#pragma once

#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include <QObject>
#include <QTimer>

#include <atomic>

namespace tarvel::app {

class QueuePump : public QObject {
    Q_OBJECT
public:
    explicit QueuePump(MainQueue& queue, QObject* parent = nullptr);
    ~QueuePump() override;

private:
    void pump();

    MainQueue& queue_;
    QTimer timer_;
    // One wake-up in flight at a time: a burst of posts costs one pump.
    std::atomic<bool> woken_{false};
};

}  // namespace tarvel::app
