// An error message in `clay` behind a warning sign; it wraps onto as many lines as
// its width needs. Main thread only.
#pragma once

#include <QWidget>

namespace tarvel::app::views {

class ErrorText : public QWidget {
public:
    explicit ErrorText(QString text, QWidget* parent = nullptr);
    void setText(QString text);
    QString text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF textRect(double width) const;
    QString text_;
};

}  // namespace tarvel::app::views
