// Draws a widget, with everything inside it, scaled about its centre: the widget is
// painted into an image and the image drawn scaled, so it works in any window with
// or without a compositor. It costs a copy of the widget on every paint; set it only
// while something moves and remove it at rest. Main thread only.
#pragma once

#include <QGraphicsEffect>

namespace tarvel::app::views {

class ScaleEffect : public QGraphicsEffect {
public:
    explicit ScaleEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    double scale() const { return scale_; }
    void setScale(double scale);

protected:
    void draw(QPainter* painter) override;

private:
    double scale_ = 1;
};

}  // namespace tarvel::app::views
