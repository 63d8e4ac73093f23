#include "Tarveldrive/Views/Controls/FlowLayout.h"

#include <cmath>

namespace tarvel::app::views {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget* parent) : QLayout(parent), rule_{spacing, lineSpacing} {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<FlowSize> FlowLayout::sizes() const {
    std::vector<FlowSize> sizes;
    for (QLayoutItem* item : items_) {
        const QSize hint = item->sizeHint();
        sizes.push_back({double(hint.width()), double(hint.height())});
    }
    return sizes;
}

QSize FlowLayout::sizeHint() const {
    const FlowSize size = rule_.sizeThatFits(sizes());
    return QSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

QSize FlowLayout::minimumSize() const {
    QSize least;
    for (QLayoutItem* item : items_) least = least.expandedTo(item->sizeHint());
    return least;
}

int FlowLayout::heightForWidth(int width) const {
    return int(std::ceil(rule_.sizeThatFits(sizes(), width).height));
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = this->sizes();
    const auto placed = rule_.place(sizes, rect.left(), rect.top(), rect.width());
    for (int i = 0; i < items_.size(); ++i) {
        items_[i]->setGeometry(QRect(int(std::lround(placed[size_t(i)].x)), int(std::lround(placed[size_t(i)].y)),
                                     int(sizes[size_t(i)].width), int(sizes[size_t(i)].height)));
    }
}

}  // namespace tarvel::app::views
