// A short text in a `wash` capsule in `chipText`, "Inter Tight" 11 medium, with the
// padding and least size its kind asks for: the shared body of KeyChip and PillLabel.
// Main thread only.
#pragma once

#include <QWidget>

namespace tarvel::app::views {

class CapsuleText : public QWidget {
public:
    struct Metrics {
        double padX;
        double padY;
        double minWidth;
        double minHeight;
    };
    CapsuleText(QString text, Metrics metrics, QWidget* parent = nullptr);
    void setText(QString text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Metrics metrics_;
};

}  // namespace tarvel::app::views
