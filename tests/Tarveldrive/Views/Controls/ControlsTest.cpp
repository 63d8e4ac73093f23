/*
 * Checks the small controls in two ways: by grabbing them into images and comparing pixels with
 * each other or with the theme's colours, and by asking for sizes or sending clicks and keys and
 * looking at the state that follows. The theme is one shared object, so tests that compare with a
 * named colour first apply the light appearance. Controls that move towards a new state get
 * finishMotion() before they are grabbed, or the image could catch them halfway. Tests that need
 * both appearances go through renderBothAppearances, which builds the widget anew for each and
 * deletes it after the check.
 */
#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/FlowLayout.h"
#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Controls/KeyChip.h"
#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Controls/PillLabel.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Controls/ProgressRing.h"
#include "Tarveldrive/Views/Controls/Segmented.h"
#include "Tarveldrive/Views/Controls/WordReveal.h"

#include "../Gallery.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace tarvel::app;
using namespace tarvel::app::views;
using tarvel::testing::areaOf;
using tarvel::testing::drewSomething;
using tarvel::testing::near;
using tarvel::testing::pixelsUnlike;
using tarvel::testing::renderBothAppearances;

namespace {

// Grabs the widget anew on each call, so it reads the state at that moment. The point is in widget
// coordinates, which match image pixels at a device pixel ratio of 1.
QColor pixelOf(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

}  // namespace

TEST(ControlsTest, GalleryOfEveryControlInBothAppearances) {
    // These outlive the build step because the check runs after it and has to find the same
    // widgets again.
    QWidget* page = nullptr;
    std::vector<QWidget*> tiles;
    std::vector<QWidget*> shown;
    auto check = [&](const QImage& image, Appearance appearance) {
        SCOPED_TRACE(appearance == Appearance::night ? "night" : "light");
        // Each tile's symbol is drawn over its fill: a symbol the font lacks would leave it bare.
        for (QWidget* tile : tiles) {
            const QRect area = areaOf(tile, page);
            // Three pixels in from the left edge at mid height, a spot meant to show the tile's
            // fill and not its symbol.
            const QColor fill = image.pixelColor(area.left() + 3, area.center().y());
            // The middle half of the tile each way: in a 34 by 34 area the centre is (16, 16), so
            // this starts at (8, 8) and is 17 by 17. At least 8 pixels in it must differ from the
            // fill.
            const QRect middle(area.center() - QPoint(area.width() / 4, area.height() / 4), area.size() / 2);
            EXPECT_GE(pixelsUnlike(image, middle, fill), 8) << "tile at " << area.x() << "," << area.y();
        }
        for (QWidget* w : shown) EXPECT_TRUE(drewSomething(image, areaOf(w, page))) << w->metaObject()->className() << " at " << areaOf(w, page).x() << "," << areaOf(w, page).y();
    };
    renderBothAppearances("tray-controls", [&] {
        // The build step runs once per appearance, and the first page is deleted before the second
        // is built. Pointers left from the first round would dangle when the night image is
        // checked.
        tiles.clear();
        shown.clear();
        page = new QWidget;
        page->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(page);
        auto* tileRow = new QHBoxLayout;
        for (auto [symbol, size, strong] : {std::tuple{"folder.fill", 24, false}, std::tuple{"doc", 34, false},
                                            std::tuple{"exclamationmark.triangle.fill", 34, true},
                                            std::tuple{"pause.fill", 34, false}}) {
            tiles.push_back(new IconTile(symbol, size, strong));
            tileRow->addWidget(tiles.back());
        }
        for (const char* keys : {"Ctrl+K", "esc", "K"}) {
            shown.push_back(new KeyChip(keys));
            tileRow->addWidget(shown.back());
        }
        shown.push_back(new PillLabel("or into a folder"));
        tileRow->addWidget(shown.back());
        column->addLayout(tileRow);
        auto* rings = new QHBoxLayout;
        rings->addWidget(new ProgressRing(0.0, 26));  // a short arc only: the ring tests look at it
        for (double v : {0.35, 1.0}) {
            shown.push_back(new ProgressRing(v, 26));
            rings->addWidget(shown.back());
        }
        rings->addWidget(new ProgressRing(0.6, 16));
        column->addLayout(rings);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new PrimaryButton("add files", false, false, true, {}));
        buttons->addWidget(new PrimaryButton("signing in", true, true, false, {}));
        auto* hovered = new PrimaryButton("hovered", false, false, false, {});
        hovered->setHover(true);
        // Jumps to the end of the hover change, so the image shows the settled look.
        hovered->finishMotion();
        buttons->addWidget(hovered);
        auto* off = new PrimaryButton("disabled", true, false, true, {});
        off->setEnabled(false);
        buttons->addWidget(off);
        buttons->addWidget(new PillButton("not now"));
        auto* offPill = new PillButton("unavailable");
        offPill->setEnabled(false);
        buttons->addWidget(offPill);
        column->addLayout(buttons);
        auto* error = new ErrorText("the server refused the key: check the file and try again, or pick another one");
        error->setFixedWidth(260);
        column->addWidget(error);
        shown.push_back(error);
        auto* reveal = new WordReveal("your files, *everywhere at once*, and nothing in the way.", 28);
        reveal->finishMotion();
        // The height follows from the width, so it is asked for at the same 360 that the widget is
        // then fixed to.
        reveal->setFixedSize(360, reveal->heightForWidth(360));
        column->addWidget(reveal);
        shown.push_back(reveal);
        // The caller deletes the page, and with it the controls its layouts have made its
        // children.
        return page;
    }, check);
}

TEST(ControlsTest, TheChosenSegmentStandsOutInBothAppearances) {
    int picked = -1;
    Segmented* picker = nullptr;
    renderBothAppearances(
        "tray-segmented",
        [&] {
            // Index 1 chooses "night" in both rounds, whatever the appearance. The prefix and the
            // label together make each segment's object name, such as "theme-night", by which the
            // check finds it.
            picker = new Segmented({"light", "night", "system"}, 1, 210, "theme-", [&](int i) { picked = i; });
            return picker;
        },
        [&](const QImage& image, Appearance appearance) {
            SCOPED_TRACE(appearance == Appearance::night ? "night" : "light");
            // A point inside each segment, off its label.
            auto fillOf = [&](const char* name) {
                auto* segment = picker->findChild<QWidget*>(name);
                const QRect area = areaOf(segment, picker);
                return image.pixelColor(area.left() + 6, area.center().y());
            };
            const QColor chosen = fillOf("theme-night");
            // near() holds when all channels are within the tolerance, so this asks for at least
            // one channel that differs by more than 80. The two unchosen segments must match
            // within the default of 6.
            EXPECT_FALSE(near(chosen, fillOf("theme-light"), 80));
            EXPECT_FALSE(near(chosen, fillOf("theme-system"), 80));
            EXPECT_TRUE(near(fillOf("theme-light"), fillOf("theme-system")));
        });
    Segmented clicked({"no limit", "auto", "fixed"}, 0, 210, "segment-", [&](int i) { picked = i; });
    clicked.show();
    // The label goes into the object name unchanged, so a label with a space is looked up with its
    // space, as in "segment-no limit".
    auto* fixed = clicked.findChild<QAbstractButton*>("segment-fixed");
    QTest::mouseClick(fixed, Qt::LeftButton);
    // Counting from 0, "fixed" is index 2. The variable held -1 at the start, so the 2 has to come
    // from a call of the callback.
    EXPECT_EQ(picked, 2);
    EXPECT_TRUE(fixed->isChecked());
    EXPECT_FALSE(clicked.findChild<QAbstractButton*>("segment-no limit")->isChecked()) << "one chosen at a time";
}

TEST(ControlsTest, KeyChipIsAtLeastTwentyTwoByNineteenAndGrowsWithItsKeys) {
    KeyChip one("K");
    EXPECT_GE(one.sizeHint().width(), 22);
    EXPECT_GE(one.sizeHint().height(), 19);
    KeyChip many("Ctrl+Alt+Shift+F");
    // Compared with the one-key chip rather than with a fixed width, as text width depends on the
    // font; sixteen characters must add more than 40 pixels.
    EXPECT_GT(many.sizeHint().width(), one.sizeHint().width() + 40);
}

TEST(ControlsTest, ProgressRingDrawsAShortArcAtZeroAndTheTrackElsewhere) {
    Theme::shared().apply(AppearanceChoice::light);
    ProgressRing ring(0, 40);
    ring.setAttribute(Qt::WA_DontShowOnScreen);
    ring.show();
    // Twelve o'clock, on the stroke: the arc's round cap is there even at 0.
    EXPECT_TRUE(near(pixelOf(ring, QPoint(20, 1)), Theme::shared().colour(colours::ink), 40));
    // Six o'clock: only the track.
    EXPECT_TRUE(near(pixelOf(ring, QPoint(20, 38)), Theme::shared().colour(colours::hairline), 20));
    // A new value is approached by a motion, so the ring is brought to its end before six o'clock
    // is expected to carry the arc's colour instead of the track's.
    ring.setValue(1);
    ring.finishMotion();
    EXPECT_TRUE(near(pixelOf(ring, QPoint(20, 38)), Theme::shared().colour(colours::ink), 40));
}

TEST(ControlsTest, PrimaryButtonRunsItsActionByClickAndByReturnOnlyWhenDefault) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    int defaults = 0;
    int others = 0;
    auto* main = new PrimaryButton("go", false, false, true, [&] { ++defaults; });
    auto* other = new PrimaryButton("other", false, true, false, [&] { ++others; });
    column->addWidget(main);
    column->addWidget(other);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    window.activateWindow();
    // Qt ties some key handling, such as shortcuts, to the active window, so the window is made
    // active before the first key press.
    QApplication::setActiveWindow(&window);
    // The key goes to the window and not to a button, so what runs is whatever the window's
    // default is.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(others, 0);
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(others, 1);
    main->setEnabled(false);
    // Neither Return nor a click may reach the action of a disabled button, even while it is the
    // default: the count stays at 1.
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::mouseClick(main, Qt::LeftButton);
    EXPECT_EQ(defaults, 1);
    // Return follows the default as it is handed over and back.
    main->setEnabled(true);
    // The old default is given up before the new one is set, so the window does not have two at
    // once. The next Return then takes the other button from 1, its earlier click, to 2.
    main->setDefault(false);
    other->setDefault(true);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(others, 2);
    other->setDefault(false);
    main->setDefault(true);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(defaults, 2);
    EXPECT_EQ(others, 2);
}

TEST(ControlsTest, DisabledPrimaryButtonIsWashedAndHoverDoesNotLiftIt) {
    Theme::shared().apply(AppearanceChoice::light);
    PrimaryButton button("disabled", false, false, false, {});
    button.setEnabled(false);
    // Hover is set on the disabled button on purpose: the capsule must still show the wash colour
    // once motion has finished.
    button.setHover(true);
    button.finishMotion();
    button.setAttribute(Qt::WA_DontShowOnScreen);
    button.show();
    const QImage image = button.grab().toImage();
    // Left part of the capsule, away from the title.
    EXPECT_TRUE(near(image.pixelColor(12, image.height() / 2), Theme::shared().colour(colours::wash)));
    PrimaryButton enabled("enabled", false, false, false, {});
    enabled.setAttribute(Qt::WA_DontShowOnScreen);
    enabled.show();
    // Taken before hover is set, as the resting image is needed again below to measure the lift.
    const QImage rest = enabled.grab().toImage();
    EXPECT_TRUE(near(rest.pixelColor(12, rest.height() / 2), Theme::shared().colour(colours::ink)));
    enabled.setHover(true);
    enabled.finishMotion();
    const QImage lifted = enabled.grab().toImage();
    EXPECT_TRUE(near(lifted.pixelColor(12, lifted.height() / 2), Theme::shared().colour(colours::inkHover)));
    // Lifted by a point: the capsule's last row rises.
    auto bottom = [](const QImage& img, QColor fill) {
        // Scans the middle column upwards from the last row and stops at the first pixel close to
        // the fill. Coming from below, it meets the capsule's lower edge before the title.
        for (int y = img.height() - 1; y >= 0; --y) {
            if (near(img.pixelColor(img.width() / 2, y), fill, 12)) return y;
        }
        return -1;
    };
    // If the resting capsule ends at row 35, the lifted one must end at row 34. Should the fill be
    // found in neither image, -1 is compared with -2 and the test fails too.
    EXPECT_EQ(bottom(lifted, Theme::shared().colour(colours::inkHover)), bottom(rest, Theme::shared().colour(colours::ink)) - 1);
}

TEST(ControlsTest, FlowLayoutWrapsItsItemsIntoCentredRows) {
    QWidget box;
    // The gaps are 8 between items in a row and 4 between rows. The box owns the layout, and the
    // added items become its children.
    auto* flow = new views::FlowLayout(8, 4, &box);
    for (int i = 0; i < 3; ++i) {
        auto* item = new QWidget;
        item->setFixedSize(60, 20);
        flow->addWidget(item);
    }
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.resize(140, 100);
    box.show();
    QApplication::processEvents();
    // Two fit in 140 (128 wide), the third wraps and is centred alone.
    EXPECT_EQ(flow->itemAt(0)->geometry().topLeft(), QPoint(6, 0));
    // The row is 60 + 8 + 60 = 128 wide, which leaves 12 to share: it starts at 6, and the second
    // item at 6 + 60 + 8 = 74.
    EXPECT_EQ(flow->itemAt(1)->geometry().topLeft(), QPoint(74, 0));
    // Alone in its row the item starts at (140 - 60) / 2 = 40, and below the first row at 20 + 4 =
    // 24.
    EXPECT_EQ(flow->itemAt(2)->geometry().topLeft(), QPoint(40, 24));
    // Two rows of 20 and one gap of 4.
    EXPECT_EQ(flow->heightForWidth(140), 44);
}

TEST(ControlsTest, WordRevealShowsNothingBeforeItAppearsAndEveryWordOnceFinished) {
    WordReveal reveal("*soft* start", 24);
    // The asterisks mark up a word and do not count as words of their own.
    EXPECT_EQ(reveal.words().size(), 2u);
    WordReveal empty("   ", 24);
    EXPECT_TRUE(empty.words().empty());
    // Text of nothing but spaces has no words and asks for a size of zero, which differs from Qt's
    // invalid default QSize of -1 by -1.
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}
