// Widgets added to a shown parent appear only on a later turn of the event loop; a
// view that rebuilds its children must be right at once (a screenshot, a click right
// after a change). Main thread only.
#pragma once

#include <QLayout>
#include <QWidget>

namespace tarvel::app::views {

inline void showChildren(QWidget* parent) {
    for (auto* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    if (parent->layout()) parent->layout()->activate();
}

}  // namespace tarvel::app::views
