// A label in a theme colour and font, as the palette's and the pill's rows draw
// their texts. Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QLabel>

namespace tarvel::app::views {

inline void setTextColour(QWidget* widget, const ThemeColour& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, themed(colour));
    p.setColor(QPalette::Text, themed(colour));
    p.setColor(QPalette::ButtonText, themed(colour));
    widget->setPalette(p);
}

inline QLabel* themedLabel(const QString& text, const QFont& font, const ThemeColour& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

}  // namespace tarvel::app::views
