// A soft cloud that glides slowly to and fro (two variants, opposite ways), drawn by
// us; it stays at rest with reduced motion. The design names a picture; the
// desktop application draws one cloud shape for every name. Main thread only.
#pragma once

#include "Tarveldrive/Views/Controls/Tween.h"

#include <QWidget>

#include <string>

namespace tarvel::app::views {

class DriftingCloud : public QWidget {
public:
    DriftingCloud(std::string image, double width, bool b, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // How far along its glide it is now (0 at rest, 1 at the far end).
    double drift() const { return tween_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void glide(double to);

    std::string image_;
    double width_;
    bool b_;
    Tween tween_;
};

}  // namespace tarvel::app::views
