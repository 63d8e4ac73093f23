#include "Tarveldrive/Views/Settings/LiveSection.h"

#include <QLayoutItem>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvel::app::views {

LiveSection::LiveSection(std::function<void(QVBoxLayout*, LiveSection&)> build, QWidget* parent)
    : QWidget(parent), build_(std::move(build)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(14);
    rebuild();
}

void LiveSection::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        rebuild();
    });
}

void LiveSection::rebuild() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* l = item->layout()) delete l;
        delete item;
    }
    build_(layout_, *this);
}

}  // namespace tarvel::app::views
