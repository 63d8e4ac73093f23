// Petals falling across the view, drawn on every frame while it is on screen; it
// lets clicks through and draws nothing with reduced motion. Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <optional>

namespace tarvel::app::views {

class Petals : public QWidget {
public:
    explicit Petals(int count, QWidget* parent = nullptr);
    // Draws the petals as at `seconds` instead of the clock (screenshots).
    void freezeAt(double seconds);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int count_;
    std::optional<double> frozen_;
    QTimer frames_;
};

}  // namespace tarvel::app::views
