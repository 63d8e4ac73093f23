#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"

#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"
#include "Tarveldrive/Views/Theme/WindowShape.h"

#include <QVBoxLayout>

#include <cmath>

namespace tarvel::app::views {

FloatingPanel::FloatingPanel(bool canKey, bool translucent, double radius)
    : QWidget(nullptr), canKey_(canKey) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (!canKey_) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    if (!canKey_) setAttribute(Qt::WA_ShowWithoutActivating);
    shapeRounded(this, radius, translucent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void FloatingPanel::setContent(QWidget* content) {
    if (content_) delete content_;
    content_ = content;
    if (content_) layout()->addWidget(content_);
}

void FloatingPanel::place(const std::optional<ScreenRect>& anchor, double width, const std::vector<Screen>& screens) {
    if (!content_) return;
    const int w = int(std::lround(width));
    const int h = content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
    const ScreenRect frame = placePanel(anchor, w, h, screens);
    setGeometry(int(std::lround(frame.x)), int(std::lround(frame.y)), w, h);
}

void FloatingPanel::present() {
    show();
    raise();
    if (canKey_) activateWindow();
}

}  // namespace tarvel::app::views
