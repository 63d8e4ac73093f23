#include "Tarveldrive/App/QueuePump.h"

#include <QMetaObject>

#include <chrono>

namespace tarvel::app {

QueuePump::QueuePump(MainQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QueuePump::pump);
    queue_.setWakeup([this] {
        if (woken_.exchange(true)) return;
        QMetaObject::invokeMethod(this, &QueuePump::pump, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, &QueuePump::pump, Qt::QueuedConnection);
}

QueuePump::~QueuePump() { queue_.setWakeup({}); }

void QueuePump::pump() {
    woken_.store(false);
    queue_.runReady();
    std::optional<Duration> next = queue_.nextDeadline();
    if (!next) {
        timer_.stop();
        return;
    }
    Duration wait = *next - queue_.clock().now();
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    timer_.start(std::max<std::chrono::milliseconds>(ms, std::chrono::milliseconds(0)));
}

}  // namespace tarvel::app
