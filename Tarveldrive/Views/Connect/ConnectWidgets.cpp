#include "Tarveldrive/Views/Connect/ConnectWidgets.h"

#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>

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

void ConnectDialog::addCancel() {
    if (cancel_) return;
    cancel_ = new PillButton("cancel");
    cancel_->setObjectName("sheet-cancel");
    QObject::connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    placeCancel();
}

void ConnectDialog::setButtonRow(QBoxLayout* row) {
    // Off the page it stood on (a page change) first.
    if (cancel_ && buttonRow_) buttonRow_->removeWidget(cancel_);
    buttonRow_ = row;
    placeCancel();
}

void ConnectDialog::placeCancel() {
    if (!cancel_) return;
    if (!buttonRow_) {
        // No main button: the cancel alone at the foot, trailing.
        auto* line = new QHBoxLayout;
        line->addStretch();
        column_->addLayout(line);
        buttonRow_ = line;
        line->addWidget(cancel_);
        return;
    }
    buttonRow_->insertWidget(std::max(0, buttonRow_->count() - 1), cancel_);
    cancel_->show();
}

}  // namespace tarvel::app::views
