// A label in a theme colour and font, as the palette's and the pill's rows draw
// their texts. Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QLabel>

namespace tarvel::app::views {

// The text in that colour, following the appearance.
inline void setTextColour(QWidget* widget, const ThemeColour& colour) {
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        setThemedColour(widget, role, colour);
}

inline QLabel* themedLabel(const QString& text, const QFont& font, const ThemeColour& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

}  // namespace tarvel::app::views
