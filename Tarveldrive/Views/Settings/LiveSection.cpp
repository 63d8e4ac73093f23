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
    // Every widget the last build made is a child here, inside a nested layout too.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->deleteLater();
    }
    while (QLayoutItem* item = layout_->takeAt(0)) {
        // A nested layout is its own item: deleted once.
        if (QLayout* l = item->layout()) delete l;
        else delete item;
    }
    build_(layout_, *this);
    // Shown now, not by the layout's queued call: until that ran, the section had
    // nothing visible, and whatever read it in between (a paint, a click's lookup)
    // found it empty.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
}

}  // namespace tarvel::app::views
