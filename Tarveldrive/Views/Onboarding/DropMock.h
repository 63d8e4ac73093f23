// Page 2's picture: a video file dragged out of a small downloads window onto the
// tarvel in a mock top panel, dropped and uploaded, in a loop that follows the clock
// (two scenes with the same loop show the same moment). Every frame is drawn from the
// phase alone (the model's DropFrame); under reduce motion, or with a fixed phase, it
// stands still. It repaints only while shown, and only when the picture changes; its
// still parts are painted once per appearance. Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"
#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"
#include "Tarveldrive/Views/Theme/CachedLayer.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvel::app::views {

// The scene's loop (seconds), size, where the dragged file starts and the centre of
// the tarvel in the scene's top panel.
struct DropSceneLayout {
    double loop = 5;
    QSizeF size{560, 250};
    ScreenPoint source{112, 168};
    ScreenPoint tarvel{467, 17};
};

class DropMock : public QWidget {
public:
    using Layout = DropSceneLayout;

    // The wall clock in milliseconds since 1970 (tests give their own).
    using Clock = std::function<int64_t()>;

    explicit DropMock(Layout layout = {}, QWidget* parent = nullptr, Clock clock = {});

    // A fixed phase in [0, 1) (stills and tests); none: the clock's.
    void setPhase(std::optional<double> at);
    // The phase drawn now.
    double phase() const;
    // One frame of the timer: a repaint unless the picture is still the one painted.
    void advance();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    Layout layout_;
    Clock clock_;
    std::optional<double> at_;
    QTimer timer_;
    std::optional<DropFrame> painted_;  // the frame last painted
    std::optional<CachedLayer> backdrop_, source_, bubble_, cardShell_, copy_;
};

}  // namespace tarvel::app::views
