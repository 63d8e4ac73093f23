#include "Tarveldrive/Views/Connect/ConnectWidgets.h"

#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

namespace tarvel::app::views {

QLabel* themedLabel(const QString& text, double size, const ThemeColour& colour, QWidget* parent, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(size));
    label->setWordWrap(wrap);
    // Followed on a switch of appearance while the sheet is open.
    setThemedColour(label, QPalette::WindowText, colour);
    return label;
}

QWidget* headerRow(const std::string& symbol, const QString& title, const QString& subtitle, double titleSize) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new IconTile(symbol, 48, false), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* heading = themedLabel(title, titleSize, colours::bodyText);
    heading->setFont(textFont(titleSize, QFont::Normal, false, -0.035 * titleSize));
    texts->addWidget(heading);
    texts->addWidget(themedLabel(subtitle, 13, colours::muted));
    layout->addLayout(texts, 1);
    return row;
}

ConnectDialog::ConnectDialog(QWidget* parent, int width) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    setThemedColour(this, QPalette::Window, colours::raised);
    setFixedWidth(width);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(28, 28, 28, 24);
    column_->setSpacing(14);
}

}  // namespace tarvel::app::views
