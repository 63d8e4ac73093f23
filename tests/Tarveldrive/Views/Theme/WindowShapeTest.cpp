// A panel window's rounded corners: translucent where a compositor draws them, else
// the window shaped to its rounded rectangle, following every resize.
#include "Tarveldrive/Views/Theme/WindowShape.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app::views;

TEST(WindowShape, WithoutACompositorTheWindowIsShapedAndFollowsItsSize) {
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.resize(200, 100);
    shapeRounded(&window, 18, false);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground)) << "clear pixels would show black";
    const auto check = [&](int w, int h) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const QRegion mask = window.mask();
        EXPECT_TRUE(mask.contains(QPoint(w / 2, h / 2)));
        EXPECT_TRUE(mask.contains(QPoint(w / 2, 1)));
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
        EXPECT_EQ(mask.boundingRect().size(), QSize(w, h));
    };
    check(200, 100);
    window.show();
    window.resize(360, 240);
    check(360, 240);
}

TEST(WindowShape, WithACompositorTheCornersAreTranslucentAndUnshaped) {
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.resize(200, 100);
    shapeRounded(&window, 18, true);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    window.show();
    window.resize(300, 120);
    EXPECT_TRUE(window.mask().isEmpty());
}

TEST(WindowShape, AWindowOfWrappedTextsIsAsHighAsItsTextsAtItsWidth) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QString("a line that wraps ").repeated(30));
    label->setWordWrap(true);
    layout->addWidget(label);
    const int width = 240;
    const int height = heightAtWidth(&window, width);
    window.resize(width, height);
    window.show();
    QApplication::processEvents();
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_GT(height, window.sizeHint().height()) << "the size hint guesses a wider text";
    QWidget plain;
    plain.resize(10, 10);
    EXPECT_EQ(heightAtWidth(&plain, 100), plain.sizeHint().height());
}

}  // namespace
}  // namespace tarvel::testing
