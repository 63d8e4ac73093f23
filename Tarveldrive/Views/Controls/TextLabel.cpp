#include "Tarveldrive/Views/Controls/TextLabel.h"

namespace tarvel::app::views {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, Qt::Alignment align) {
    auto* l = new QLabel(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    l->setWordWrap(true);
    l->setAlignment(align);
    return l;
}

}  // namespace tarvel::app::views
