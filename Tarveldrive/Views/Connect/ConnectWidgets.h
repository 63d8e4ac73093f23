// Small pieces the connect screens share: a themed text label, the header row (icon
// tile, title, subtitle) and a window-modal dialog shell on a parent window.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/ThemeColour.h"

#include <QDialog>
#include <QLabel>
#include <QString>

#include <string>

class QAbstractButton;
class QBoxLayout;
class QVBoxLayout;

namespace tarvel::app::views {

QLabel* themedLabel(const QString& text, double size, const ThemeColour& colour, QWidget* parent = nullptr,
                    bool wrap = true);
// The icon tile and the title over its subtitle.
QWidget* headerRow(const std::string& symbol, const QString& title, const QString& subtitle, double titleSize);

// A dialog modal to its parent window only, drawn on the theme's card colour.
class ConnectDialog : public QDialog {
public:
    explicit ConnectDialog(QWidget* parent, int width);
    QVBoxLayout* column() const { return column_; }

    // Offers "cancel" (it rejects the dialog) in the pill style, on the row of the shown
    // page's main button, just before that button. Once only.
    void addCancel();
    QAbstractButton* cancelButton() const { return cancel_; }

protected:
    // Names the row holding the shown page's main button as its last item; an offered
    // cancel moves there. REQUIRES: `row` is in this dialog's layout (or is about to be,
    // before it shows), and outlives its page.
    void setButtonRow(QBoxLayout* row);

private:
    void placeCancel();

    QVBoxLayout* column_;
    QBoxLayout* buttonRow_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

}  // namespace tarvel::app::views
