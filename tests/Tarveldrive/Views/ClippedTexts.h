// Test support: the texts of a widget tree that do not fit the label showing them, a
// line cut at its end or wrapped lines cut at the bottom, as a person would see them
// cut. Plain-text labels only; command boxes ("command-…") lay out their own text.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace tarvel::testing {

inline QStringList clippedTexts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->objectName().startsWith("command-")) continue;
        if (!l->isVisibleTo(root) || l->text().isEmpty() || l->textFormat() == Qt::RichText ||
            l->textFormat() == Qt::MarkdownText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
            continue;
        const QRect room = l->contentsRect();
        const QFontMetrics metrics(l->font());
        const bool fits = l->wordWrap() ? l->heightForWidth(room.width()) <= room.height() + 1
                                        : metrics.horizontalAdvance(l->text()) <= room.width() + 1;
        if (!fits) out << l->text();
    }
    return out;
}

}  // namespace tarvel::testing
