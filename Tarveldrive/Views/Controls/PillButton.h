// A secondary, outlined pill button: its label on a `paper` capsule (`wash` while
// pressed) with a `hairline` border inside the edge, 30 high, 14 points either
// side; disabled it fades its label and border. The whole capsule takes the click.
// Main thread only.
#pragma once

#include <QAbstractButton>

namespace tarvel::app::views {

class PillButton : public QAbstractButton {
public:
    explicit PillButton(QString label, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tarvel::app::views
