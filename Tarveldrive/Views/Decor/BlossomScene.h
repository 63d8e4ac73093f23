// The decorative blossom scene: a still picture of cherry blossom, drawn by us and
// filling the space (clipped to it). A pink glow in the top right corner; a branch
// reaching in from the right edge, its twig running along the top edge with open
// flowers, buds and a few loose petals; a second sprig rising from the bottom left.
// Both keep to the edges, so whatever stands over the middle (a search field, a
// headline) stays on a quiet ground. The design lays a looping video over it; the
// desktop application ships none, so the still picture shows alone (a missing video
// is silent). The picture depends on the size only and is painted once per size.
// Main thread only.
#pragma once

#include <QImage>
#include <QWidget>

namespace tarvel::app::views {

class BlossomScene : public QWidget {
public:
    explicit BlossomScene(QWidget* parent = nullptr);

    // The picture at `size` (device-independent pixels) for a screen of `pixelRatio`.
    static QImage picture(QSize size, double pixelRatio);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage cache_;
};

}  // namespace tarvel::app::views
