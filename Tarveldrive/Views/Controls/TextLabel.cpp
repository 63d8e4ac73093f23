#include "Tarveldrive/Views/Controls/TextLabel.h"

#include "Tarveldrive/Views/Controls/WrapLabel.h"

namespace tarvel::app::views {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, Qt::Alignment align) {
    auto* l = new WrapLabel(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    l->setAlignment(align);
    return l;
}

}  // namespace tarvel::app::views
