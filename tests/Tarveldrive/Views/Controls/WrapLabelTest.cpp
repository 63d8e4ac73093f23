// The wrapping label's remembered heights: the same answers as a plain wrapping
// label at every width, also after the text, the font or the margins change.
#include "Tarveldrive/Views/Controls/WrapLabel.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace tarvel::app::views {
namespace {

void expectSameHeights(const WrapLabel& label, const QString& what) {
    QLabel plain(label.text());
    plain.setWordWrap(true);
    plain.setFont(label.font());
    plain.setContentsMargins(label.contentsMargins());
    // More widths than it remembers, asked twice, in an order that revisits them.
    for (int round = 0; round < 2; ++round)
        for (int width : {120, 300, 60, 500, 120, 240, 80, 300})
            EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width)) << what.toStdString() << " at " << width;
}

TEST(WrapLabel, AnswersAsAPlainLabelAndForgetsWhatChanged) {
    WrapLabel label(QStringLiteral("short"));
    expectSameHeights(label, "short");
    const int oneLine = label.heightForWidth(120);

    label.setText(QStringLiteral("a much longer text that has to wrap onto several lines at a narrow width"));
    expectSameHeights(label, "long");
    EXPECT_GT(label.heightForWidth(120), oneLine) << "a longer text is taller at the same width";

    QFont big = label.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    label.setFont(big);
    expectSameHeights(label, "big font");

    label.setContentsMargins(0, 20, 0, 20);
    expectSameHeights(label, "margins");
}

}  // namespace
}  // namespace tarvel::app::views
