/*
 * Checks the stat tickets and the decorations: the counting numbers, the ticket outline, and what
 * reduced motion turns off, then renders both groups in each appearance. Motion is steered through
 * a preference object handed to the shared theme, which the widgets are expected to obey. Since
 * that object is local to a test, the pointer is cleared before the test ends. Animated pieces are
 * finished or frozen before their pictures are taken, so the result does not depend on timing.
 */
#include "Tarveldrive/Views/Decor/BlossomScene.h"
#include "Tarveldrive/Views/Decor/DriftingCloud.h"
#include "Tarveldrive/Views/Decor/Petals.h"
#include "Tarveldrive/Views/Decor/TarvelMark.h"
#include "Tarveldrive/Views/Theme/StatTickets.h"

#include "../Gallery.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <vector>

using namespace tarvel::app;
using namespace tarvel::app::views;

namespace {

// The answer is read from the field on each call, so a test can switch reduced motion while the
// object stays installed.
struct ReducedMotion : A11yPrefs {
    bool reduce = false;
    bool reduceMotion() const override { return reduce; }
};

}  // namespace

TEST(TicketsDecorTest, TicketsCountFromZeroAndWithReducedMotionJumpAtOnce) {
    ReducedMotion prefs;
    Theme::shared().setA11yPrefs(&prefs);
    StatTickets tickets(DriveStats{1'200, 3, 0}, true);
    TicketCard& saved = tickets.card(0);
    EXPECT_EQ(saved.shownText(), "0 KB");
    // show() then goes through its normal steps, which start the count, without a window appearing
    // on the screen.
    tickets.setAttribute(Qt::WA_DontShowOnScreen);
    tickets.show();
    EXPECT_TRUE(saved.shown() < 1'200);  // counting up from zero
    tickets.finishMotion();
    EXPECT_EQ(saved.shownText(), "1 KB");
    EXPECT_EQ(tickets.card(1).shownText(), "3");
    EXPECT_EQ(tickets.card(2).shownText(), "0 KB");
    prefs.reduce = true;
    tickets.setStats(DriveStats{1'250'000, 4, 0});
    // finishMotion() is not called after setStats, so the final text has to be there at once;
    // 1,250,000 bytes read "1.2 MB".
    EXPECT_EQ(saved.shownText(), "1.2 MB");
    EXPECT_EQ(tickets.card(1).shownText(), "4");
    Theme::shared().setA11yPrefs(nullptr);
}

TEST(TicketsDecorTest, TicketShapeHasItsNotchesAndAShortTicketUsesHalfItsHeight) {
    const QPainterPath shape = ticketShape(QRectF(0, 0, 100, 58), 16, 6);
    // 58 * 0.55 is 31.9, the height of the notches. A point 2 in from the edge is within their
    // radius of 6, while (2, 20) below is almost 12 higher and so clear of the notch.
    EXPECT_FALSE(shape.contains(QPointF(2, 58 * 0.55)));    // inside the left notch
    EXPECT_FALSE(shape.contains(QPointF(98, 58 * 0.55)));   // inside the right notch
    EXPECT_TRUE(shape.contains(QPointF(2, 20)));
    EXPECT_TRUE(shape.contains(QPointF(50, 29)));
    // 20 high with a corner of 16: the radius is 10, a capsule.
    const QPainterPath low = ticketShape(QRectF(0, 0, 100, 20), 16, 0);
    // With radius 10 the corner's centre is (10, 10): (1.5, 1.5) is about 12 away and falls
    // outside, (10, 1) is 9 away and falls inside. An uncapped radius of 16 would put (10, 1)
    // outside as well.
    EXPECT_FALSE(low.contains(QPointF(1.5, 1.5)));
    EXPECT_TRUE(low.contains(QPointF(10, 1)));
}

TEST(TicketsDecorTest, ReducedMotionDrawsNoPetalsAndKeepsCloudsAtRest) {
    ReducedMotion prefs;
    prefs.reduce = true;
    Theme::shared().setA11yPrefs(&prefs);
    Petals petals(30);
    petals.resize(200, 200);
    petals.freezeAt(3);
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the widget's background out, so a pixel
    // that is not transparent can only come from the petals.
    petals.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int drawn = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) drawn += image.pixelColor(x, y).alpha() > 0;
    EXPECT_EQ(drawn, 0);
    DriftingCloud cloud("cloud-a", 120, true);
    cloud.setAttribute(Qt::WA_DontShowOnScreen);
    cloud.show();
    EXPECT_EQ(cloud.drift(), 0);
    // The same petals are rendered again, so the preference has to be looked up when painting and
    // not just at construction.
    prefs.reduce = false;
    image.fill(Qt::transparent);
    petals.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The count goes on from the 0 established above.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) drawn += image.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(drawn, 0);
    Theme::shared().setA11yPrefs(nullptr);
}

TEST(TicketsDecorTest, GalleryOfTicketsAndDecorations) {
    // Every piece of the gallery draws something over its background.
    QWidget* page = nullptr;
    // Refilled by the builder together with page, so the check measures the widgets of the page
    // built last.
    std::vector<QWidget*> pieces;
    auto eachDrew = [&](const QImage& image, Appearance) {
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_TRUE(tarvel::testing::drewSomething(image, tarvel::testing::areaOf(pieces[i], page)))
                << "piece " << i;
    };
    tarvel::testing::renderBothAppearances("tray-tickets", [&] {
        page = new QWidget;
        page->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(page);
        auto* compact = new StatTickets(DriveStats{48'200'000'000, 12'408, 3'100'000'000}, true);
        auto* full = new StatTickets(DriveStats{0, 0, 0}, false);
        compact->setFixedWidth(380);
        full->setFixedWidth(560);
        column->addWidget(compact);
        column->addWidget(full);
        compact->show();
        full->show();
        // Ends the counting after show, so the picture holds the final numbers.
        compact->finishMotion();
        full->finishMotion();
        pieces = {compact, full};
        return page;
    }, eachDrew);
    tarvel::testing::renderBothAppearances("tray-decorations", [&] {
        page = new QWidget;
        page->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(page);
        auto* mark = new TarvelMark(64, false);
        row->addWidget(mark);
        // A patch with its own dark Window colour, so the mark drawn for dark surfaces has one
        // behind it in the light appearance too. The colour is painted only because
        // autoFillBackground is on.
        auto* dark = new QWidget;
        dark->setAutoFillBackground(true);
        QPalette palette = dark->palette();
        palette.setColor(QPalette::Window, QColor(0x16, 0x17, 0x14));
        dark->setPalette(palette);
        auto* darkRow = new QHBoxLayout(dark);
        auto* darkMark = new TarvelMark(64, true);
        darkRow->addWidget(darkMark);
        row->addWidget(dark);
        auto* small = new TarvelMark(16, false);
        row->addWidget(small);
        auto* cloud = new DriftingCloud("cloud-a", 120, false);
        row->addWidget(cloud);
        auto* scene = new BlossomScene;
        scene->setFixedSize(200, 120);
        row->addWidget(scene);
        auto* petals = new Petals(24);
        petals->setFixedSize(160, 120);
        // A fixed moment gives the petals the same positions in both pictures.
        petals->freezeAt(12.5);
        row->addWidget(petals);
        pieces = {mark, darkMark, small, scene, petals};  // the cloud is white on the canvas
        return page;
    }, eachDrew);
}
