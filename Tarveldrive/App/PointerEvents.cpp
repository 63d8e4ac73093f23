#include "Tarveldrive/App/PointerEvents.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>

namespace tarvel::app {

std::unique_ptr<PointerEvents> PointerEvents::open() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    auto pointer = XcbGlobalPointer::open();
    if (!pointer) return nullptr;
    return std::unique_ptr<PointerEvents>(new PointerEvents(std::move(pointer)));
}

PointerEvents::PointerEvents(std::unique_ptr<XcbGlobalPointer> pointer)
    : pointer_(std::move(pointer)),
      readable_(std::make_unique<QSocketNotifier>(pointer_->fd(), QSocketNotifier::Read)) {
    XcbGlobalPointer* p = pointer_.get();
    QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(), [p] { p->dispatch(); });
    if (auto* loop = QAbstractEventDispatcher::instance())
        beforeSleep_ = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, readable_.get(),
                                        [p] { p->dispatch(); });
}

PointerEvents::~PointerEvents() {
    QObject::disconnect(beforeSleep_);
    readable_.reset();
}

}  // namespace tarvel::app
