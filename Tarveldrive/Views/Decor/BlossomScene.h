// The decorative blossom scene: a still picture of a flowering branch, drawn by us,
// filling the space and clipped to it. The design lays a looping video over it; the
// desktop application ships none, so the still picture shows alone (a missing video
// is silent). Main thread only.
#pragma once

#include <QWidget>

namespace tarvel::app::views {

class BlossomScene : public QWidget {
public:
    explicit BlossomScene(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tarvel::app::views
