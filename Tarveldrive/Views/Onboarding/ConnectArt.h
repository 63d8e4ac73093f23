// Page 5's picture: the product mark and a cloud-drive tile joined by five dots
// through which a pulse runs from the mark to the drive every 1.4 s (still, with the
// first dot lit, under reduce motion). It repaints only when the lit dots change.
// Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

namespace tarvel::app::views {

class ConnectArt : public QWidget {
public:
    explicit ConnectArt(QWidget* parent = nullptr);

    // A fixed phase (stills and tests); none: the clock's.
    void setPhase(std::optional<double> p);
    std::vector<bool> lit() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    std::optional<double> at_;
    std::vector<bool> painted_;
    QTimer timer_;
};

}  // namespace tarvel::app::views
