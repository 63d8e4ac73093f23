// The drive statistics as three ticket-shaped cards ("space saved", "files in drive",
// "cache used"), each counting from the number on screen to its new value (from 0
// when it first appears; at once with reduced motion). Digits keep equal widths so a
// counting number does not jitter. Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/DriveStats.h"
#include "Tarveldrive/Views/Controls/Tween.h"

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <string>

namespace tarvel::app::views {

// A rounded rectangle with a semicircular notch on each side, a little below the
// middle.
QPainterPath ticketShape(const QRectF& rect, double corner, double notch);

class TicketCard : public QWidget {
public:
    using Format = std::function<std::string(double)>;
    TicketCard(QString label, double value, Format format, bool compact, QWidget* parent = nullptr);
    void setValue(double value);
    double shown() const { return tween_.value(); }
    void finishMotion() { tween_.finish(); }
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void countTo(double value);

    QString label_;
    double value_;
    Format format_;
    bool compact_;
    bool appeared_ = false;
    Tween tween_;
};

class StatTickets : public QWidget {
public:
    StatTickets(DriveStats stats, bool compact, QWidget* parent = nullptr);
    void setStats(DriveStats stats);
    TicketCard& card(int index) const { return *cards_[index]; }
    void finishMotion();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool compact_;
    TicketCard* cards_[3];
};

}  // namespace tarvel::app::views
