// A segmented picker: one checkable segment per option on a `wash` capsule track,
// exactly one chosen, the chosen one drawn as `segmentLook` says. Each segment is
// named "<prefix><option>". A click on a segment chooses it and tells `chosen` its
// index. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tarvel::app::views {

class Segment : public QAbstractButton {
public:
    explicit Segment(QString label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class Segmented : public QWidget {
public:
    Segmented(const std::vector<std::string>& options, int selected, int width, const std::string& prefix,
              std::function<void(int)> chosen, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tarvel::app::views
