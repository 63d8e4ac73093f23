// A layout that sets its items side by side in centred rows, wrapping when the next
// one would not fit (the model's FlowLayout rule). Items keep their size hints; the
// layout hugs its content. Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/FlowRows.h"

#include <QLayout>
#include <QList>

namespace tarvel::app::views {

class FlowLayout : public QLayout {
public:
    FlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    QSize sizeHint() const override;
    // The widest and the tallest item: rows wrap down to one item each.
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<FlowSize> sizes() const;
    tarvel::app::FlowLayout rule_;
    QList<QLayoutItem*> items_;
};

}  // namespace tarvel::app::views
