// A wrapping text in a given font and theme colour, the plain label every panel uses.
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace tarvel::app::views {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, Qt::Alignment align = Qt::AlignLeft);

}  // namespace tarvel::app::views
