// The palette and the pill drawn offscreen over a real model; every state reached is
// saved as a screenshot ("palette-...", "palette-pill-...").
#include "../../Model/Palette/PaletteFixture.h"

#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Controls/KeyChip.h"
#include "Tarveldrive/Views/Decor/BlossomScene.h"
#include "Tarveldrive/Views/Palette/PaletteRowView.h"
#include "Tarveldrive/Views/Palette/PaletteView.h"
#include "Tarveldrive/Views/Palette/QuestionCardView.h"
#include "Tarveldrive/Views/Pill/PillView.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"
#include "Tarveldrive/Views/Theme/StatTickets.h"
#include "Tarveldrive/Model/Palette/PaletteMotion.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
using namespace tarvel::app::views;
using namespace std::chrono_literals;

namespace {

class PaletteViewTest : public PaletteTest {
protected:
    void SetUp() override {
        build();
        entry(CloudID::google)->connected.set(true);
        entry(CloudID::google)->about.set(DriveAbout{std::nullopt, 15'000'000'000, 4'200'000'000});
        auto& store = *entry(CloudID::google)->store();
        addItem(store, "p1", "Projects", true, 0, 50);
        addItem(store, "f1", "holiday.mov", false, 48'000'000, 400, "p1");
        addItem(store, "f2", "budget.pdf", false, 120'000, 300);
        host.stats = DriveStats{5'000'000'000, 1200, 800'000'000};
        makePalette();
        palette->open();
        view = std::make_unique<PaletteView>(*model, *palette);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->show();
        settle();
    }
    void TearDown() override { view.reset(); }
    // Lets the model's posts and the view's rebuilds run.
    void settle() {
        queue.drain();
        QApplication::processEvents();
        queue.drain();
    }
    void shot(const std::string& name) {
        view->tickets()->finishMotion();
        view->finishOpening();
        tarvel::testing::saveScreenshot(*view, name);
    }
    PaletteRowView* rowView(const std::string& id) {
        for (auto* r : view->rowViews())
            if (r->objectName().toStdString() == id) return r;
        return nullptr;
    }
    Upload uploading(const std::string& id, int64_t size, int64_t offset) {
        auto local = dir.path() / (id + ".local");
        std::ofstream(local) << "x";
        auto u = upload(id, UploadState::uploading, size, offset);
        u.localPath = local.string();
        u.name = id + ".mov";
        return u;
    }

    std::unique_ptr<PaletteView> view;
};

TEST_F(PaletteViewTest, EmptyTypedAndNoMatch) {
    EXPECT_TRUE(view->tickets()->isVisible()) << "files in the drive: the tickets show";
    shot("palette-empty");
    QTest::keyClicks(view->searchField(), "bud");
    settle();
    EXPECT_EQ(palette->query.get(), "bud");
    EXPECT_FALSE(view->tickets()->isVisible()) << "typing hides the tickets";
    ASSERT_TRUE(rowView("item:f2"));
    EXPECT_TRUE(rowView("item:f2")->selected());
    shot("palette-typed");
    QTest::keyClicks(view->searchField(), "zzz");
    settle();
    ASSERT_TRUE(view->emptyLine());
    EXPECT_EQ(view->emptyLine()->text(), QString("nothing called \u201Cbudzzz\u201D yet"));
    shot("palette-no-match");
}

TEST_F(PaletteViewTest, AReopenedPaletteKeepsItsQuerySelectedSoTypingReplacesIt) {
    QTest::keyClicks(view->searchField(), "report-077");
    settle();
    palette->close(false);
    settle();
    palette->open();
    settle();
    EXPECT_EQ(view->searchField()->text(), QString("report-077")) << "the query survives a close";
    EXPECT_EQ(view->searchField()->selectedText(), QString("report-077"));
    QTest::keyClicks(view->searchField(), "IMG_01");
    settle();
    EXPECT_EQ(palette->query.get(), "IMG_01");
    // While it stays open, typing goes on where the cursor is.
    QTest::keyClicks(view->searchField(), "2");
    settle();
    EXPECT_EQ(palette->query.get(), "IMG_012");
}

// The blossom scene lies behind the header, takes no clicks, and is dimmed at night.
TEST_F(PaletteViewTest, TheHeaderStandsOnTheBlossomScene) {
    QWidget* scene = view->headerScene();
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->isVisibleTo(view.get()));
    EXPECT_TRUE(scene->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(scene->geometry(), scene->parentWidget()->rect()) << "it fills the header";
    EXPECT_TRUE(scene->parentWidget()->isAncestorOf(view->searchField()));
    EXPECT_TRUE(scene->parentWidget()->isAncestorOf(view->tickets()));
    // A picture of blossom, kept off the ground of the texts over it: the search
    // text's stretch of the field and each ticket's label and figure.
    QWidget* header = scene->parentWidget();
    const QImage picture = BlossomScene::picture(scene->size(), 1);
    auto in = [&](QWidget* w) { return w->rect().translated(w->mapTo(header, QPoint())); };
    const QRect field = in(view->searchField());
    std::vector<std::pair<std::string, QRect>> texts = {
        {"search text", QRect(field.left(), field.top(), std::min(field.width(), 440), field.height())}};
    for (int i = 0; i < 3; ++i) {
        const QRect card = in(&view->tickets()->card(i));
        texts.push_back({"ticket " + std::to_string(i), QRect(card.left() + 10, card.top() + 8, 120, card.height() - 16)});
    }
    int pink = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 220 && c.green() < c.red() - 20) ++pink;
        }
    EXPECT_GT(pink, picture.width() * picture.height() / 50) << "flowers, not a line";
    for (const auto& [name, area] : texts) {
        ASSERT_TRUE(picture.rect().contains(area)) << name;
        // Nothing darker than the pale glow and petals behind a text: no branch, no
        // flower's eye.
        int darkest = 255;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (const QColor c = picture.pixelColor(x, y); c.alpha() > 40) darkest = std::min(darkest, c.lightness());
        EXPECT_GE(darkest, 200) << name << " stands on a quiet ground";
    }
    auto opacity = [&] { return static_cast<QGraphicsOpacityEffect*>(scene->graphicsEffect())->opacity(); };
    ASSERT_TRUE(scene->graphicsEffect());
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
    Theme::shared().apply(AppearanceChoice::night);
    EXPECT_DOUBLE_EQ(opacity(), 0.55);
    shot("palette-empty-night");
    Theme::shared().apply(AppearanceChoice::light);
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
}

// Without a compositor the palette's panel is a shaped window: while the content is
// drawn smaller, the shape shrinks along, so no ring of the panel's own background
// shows around it; at rest the whole shape is back. A composited panel is clear
// around the content already and keeps no shape.
TEST_F(PaletteViewTest, AShapedPanelShrinksWithTheOpeningContent) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "composited" : "shaped");
        FloatingPanel panel(true, composited, 22);
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        auto* content = new PaletteView(*model, *palette);
        panel.setContent(content);
        panel.resize(PaletteView::kWidth, PaletteView::kHeight);
        panel.show();
        settle();
        content->finishOpening();
        const QRegion rest = panel.mask();
        EXPECT_EQ(rest.boundingRect(), composited ? QRect() : panel.rect());
        palette->close(false);
        content->rebuild();
        palette->open();
        content->rebuild();
        ASSERT_TRUE(content->opening());
        const double scale = content->openingScale();
        ASSERT_LT(scale, 0.99);
        const int left = int(std::ceil(PaletteView::kWidth * (1 - scale) / 2));
        const int top = int(std::ceil(PaletteView::kHeight * (1 - scale) / 2));
        const QPoint middle(PaletteView::kWidth / 2, PaletteView::kHeight / 2);
        if (composited) {
            EXPECT_TRUE(panel.mask().isEmpty());
        } else {
            for (const QPoint outside : {QPoint(left - 2, middle.y()), QPoint(PaletteView::kWidth - left + 1, middle.y()),
                                         QPoint(middle.x(), top - 2), QPoint(middle.x(), PaletteView::kHeight - top + 1)})
                EXPECT_FALSE(panel.mask().contains(outside)) << outside.x() << "," << outside.y();
            for (const QPoint inside : {QPoint(left + 2, middle.y()), QPoint(middle.x(), top + 2)})
                EXPECT_TRUE(panel.mask().contains(inside)) << inside.x() << "," << inside.y();
        }
        content->finishOpening();
        EXPECT_EQ(panel.mask(), rest) << "the whole shape back at rest";
        EXPECT_EQ(!composited, panel.mask().contains(QPoint(2, middle.y())));
    }
}

// Reduce motion on (or off) while it lives.
struct PaletteReduceMotion : A11yPrefs {
    bool on;
    explicit PaletteReduceMotion(bool reduce) : on(reduce) { Theme::shared().setA11yPrefs(this); }
    ~PaletteReduceMotion() override { Theme::shared().setA11yPrefs(nullptr); }
    bool reduceMotion() const override { return on; }
};

// Each opening draws the whole content just under full size and grows it to full size
// with the palette's motion; at rest nothing is copied or ticking; reduced motion
// never scales. Drawn by the view itself: no compositor needed.
TEST_F(PaletteViewTest, EachOpeningGrowsTheContentFromJustUnderFullSize) {
    // The panel's edge, half-way down: covered at full size, clear while scaled.
    auto edgeAlpha = [&] { return view->grab().toImage().pixelColor(2, PaletteView::kHeight / 2).alpha(); };
    for (int round = 0; round < 2; ++round) {
        palette->close(false);
        view->rebuild();
        palette->open();
        view->rebuild();
        ASSERT_TRUE(view->opening()) << "round " << round;
        EXPECT_LT(view->openingScale(), 0.985);
        EXPECT_GE(view->openingScale(), kPaletteOpeningScale);
        EXPECT_TRUE(view->graphicsEffect());
        EXPECT_EQ(edgeAlpha(), 0) << "the content is drawn smaller than the panel";
        if (round == 0) tarvel::testing::saveScreenshot(*view, "palette-opening");
        view->finishOpening();
        EXPECT_FALSE(view->opening());
        EXPECT_DOUBLE_EQ(view->openingScale(), 1.0);
        EXPECT_FALSE(view->graphicsEffect()) << "nothing copies the palette at rest";
        EXPECT_GT(edgeAlpha(), 0);
    }
    // Rebuilt while open (typing, a new selection): no new opening.
    QTest::keyClicks(view->searchField(), "b");
    settle();
    EXPECT_FALSE(view->opening());

    PaletteReduceMotion reduce(true);
    palette->close(false);
    view->rebuild();
    palette->open();
    view->rebuild();
    EXPECT_FALSE(view->opening());
    EXPECT_DOUBLE_EQ(view->openingScale(), 1.0);
    EXPECT_FALSE(view->graphicsEffect());
}

// A new selection scrolls the list just enough to show its row, moving with the
// palette's spring rather than jumping; back on the first row it goes to the top;
// a new query shows the top at once.
TEST_F(PaletteViewTest, TheSelectionScrollsIntoViewByTheLeastMove) {
    auto& store = *entry(CloudID::google)->store();
    for (int i = 0; i < 20; ++i) addItem(store, "r" + std::to_string(i), "report-" + std::to_string(10 + i) + ".txt");
    QTest::keyClicks(view->searchField(), "report");
    settle();
    ASSERT_GE(view->rowViews().size(), 20u);
    EXPECT_EQ(view->scrollPosition(), 0);
    for (int i = 0; i < 12; ++i) QTest::keyClick(view->searchField(), Qt::Key_Down);
    settle();
    PaletteRowView* selected = nullptr;
    for (auto* r : view->rowViews())
        if (r->selected()) selected = r;
    ASSERT_TRUE(selected);
    QScrollArea* area = view->findChild<QScrollArea*>();
    const int viewport = area->viewport()->height();
    const int least = selected->y() + selected->height() - viewport;
    ASSERT_GT(least, 0) << "the row is below the fold";
    EXPECT_EQ(view->scrollTarget(), least) << "its bottom comes to the list's bottom, no further";
    EXPECT_LT(view->scrollPosition(), least) << "it moves there, it does not jump";
    view->finishScroll();
    EXPECT_EQ(view->scrollPosition(), least);
    shot("palette-scrolled");

    // Back to the first row: to the top.
    for (int i = 0; i < 12; ++i) QTest::keyClick(view->searchField(), Qt::Key_Up);
    settle();
    EXPECT_EQ(view->scrollTarget(), 0);
    view->finishScroll();
    EXPECT_EQ(view->scrollPosition(), 0);

    // Down again, then a new query: the top at once.
    for (int i = 0; i < 12; ++i) QTest::keyClick(view->searchField(), Qt::Key_Down);
    settle();
    view->finishScroll();
    ASSERT_GT(view->scrollPosition(), 0);
    QTest::keyClicks(view->searchField(), "-1");
    settle();
    EXPECT_EQ(view->scrollPosition(), 0);
    EXPECT_EQ(view->scrollTarget(), 0);
}

TEST_F(PaletteViewTest, AClickOnARowSelectsAndRunsIt) {
    auto* row = rowView("finder");
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_TRUE(host.has("openDrive"));
    EXPECT_FALSE(palette->visible.get());
    EXPECT_EQ(palette->selectedId.get(), "finder");
}

// Clicks in the palette leave the keyboard in the search field, where the keys reach
// the palette: after a row that keeps the palette open (pause syncing) and after a
// question's answer, typing and Esc go on working. A click that handed the keyboard
// to the list or a button would leave the palette deaf to both.
TEST_F(PaletteViewTest, AClickInThePaletteLeavesTheKeyboardInTheSearchField) {
    // The panel holds the keyboard, as on screen: a click gives focus by the widgets'
    // policies only in the active window.
    QApplication::setActiveWindow(view.get());
    view->searchField()->setFocus();
    // The row at the top of the list, inside what the list shows.
    QTest::keyClicks(view->searchField(), "pause");
    settle();
    auto* row = rowView("pause");
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 20));
    settle();
    EXPECT_TRUE(model->syncPaused());
    ASSERT_TRUE(palette->visible.get());
    EXPECT_EQ(view->focusWidget(), view->searchField()) << "after a click on a row";

    entry(CloudID::google)->inFlight.set({uploading("a", 10'000'000, 2'000'000)});
    palette->askQuit();
    settle();
    ASSERT_TRUE(view->questionCard());
    QTest::mouseClick(view->questionCard()->primaryButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(palette->pendingQuit.get()) << "the quit card's main answer keeps running";
    EXPECT_EQ(view->focusWidget(), view->searchField()) << "after a click on the question's answer";

    ASSERT_TRUE(view->focusWidget());
    QTest::keyClick(view->focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(palette->visible.get()) << "Esc after the clicks closes the palette";
}

TEST_F(PaletteViewTest, KeysGoToThePaletteFirst) {
    QTest::keyClicks(view->searchField(), "budget");
    settle();
    QTest::keyClick(view->searchField(), Qt::Key_K, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(view->actionPanel());
    EXPECT_TRUE(view->actionPanel()->findChild<QWidget*>("copy tarvel drive link"));
    // The whole panel shows, its shortcuts included, inside the palette's edges.
    EXPECT_TRUE(view->rect().adjusted(8, 8, -8, -8).contains(view->actionPanel()->geometry()))
        << "panel at " << view->actionPanel()->geometry().x() << "," << view->actionPanel()->geometry().y() << " "
        << view->actionPanel()->width() << "x" << view->actionPanel()->height();
    shot("palette-action-panel");
    // Backspace without Ctrl still edits the text.
    QTest::keyClick(view->searchField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(view->actionPanel());
    QTest::keyClick(view->searchField(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(palette->query.get(), "budge");
}

TEST_F(PaletteViewTest, TheCrossRunsOnlyTheCancelAndTheDimKeeps) {
    entry(CloudID::google)->inFlight.set({uploading("clip", 100'000'000, 42'000'000)});
    settle();
    auto* row = rowView("upload:clip");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->cancelButton());
    QTest::mouseClick(row->cancelButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(palette->pendingCancel.get());
    EXPECT_FALSE(host.has("showPill")) << "the row itself did not run";
    EXPECT_TRUE(palette->visible.get());
    ASSERT_TRUE(view->questionLayer());
    EXPECT_EQ(view->questionLayer()->accessibleName(), QString("cancel uploading clip.mov?"));
    shot("palette-cancel");
    // A click on the dim, away from the card, keeps the upload.
    QTest::mouseClick(view->questionLayer(), Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    EXPECT_FALSE(palette->pendingCancel.get());
    EXPECT_FALSE(host.has("cancelUpload clip"));
    EXPECT_FALSE(view->questionLayer());
}

TEST_F(PaletteViewTest, QuitQuestionAndItsKeepAnswer) {
    entry(CloudID::google)->inFlight.set(
        {uploading("a", 10'000'000, 2'000'000), uploading("b", 5'000'000, 0), uploading("c", 5'000'000, 0)});
    palette->askQuit();
    settle();
    ASSERT_TRUE(view->questionCard());
    EXPECT_EQ(view->questionCard()->findChild<QLabel*>("detail")->text(),
              QString("20% of 10 MB uploaded \u00B7 2 more"));
    shot("palette-quit");
    QTest::mouseClick(view->questionCard()->primaryButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(palette->pendingQuit.get());
    EXPECT_FALSE(host.has("terminate"));
    palette->askQuit();
    settle();
    QTest::mouseClick(view->questionCard()->secondaryButton(), Qt::LeftButton);
    EXPECT_TRUE(host.has("terminate")) << "the outlined answer quits anyway";
}

TEST_F(PaletteViewTest, StatusLineShowsTheFlash) {
    mounted = false;
    palette->showFlash("link copied", 2s);
    settle();
    EXPECT_EQ(view->statusLine()->text(), QString("link copied"));
    clock.advance(2s);
    settle();
    EXPECT_EQ(view->statusLine()->text(), QString("drive not mounted"));
    shot("palette-drive-off");
}

class PillViewTest : public PaletteViewTest {
protected:
    void SetUp() override {
        PaletteViewTest::SetUp();
        view.reset();
        palette->close(false);
        pillView = std::make_unique<PillView>(*model, *pill);
        pillView->setAttribute(Qt::WA_DontShowOnScreen);
        pillView->show();
        settle();
    }
    void TearDown() override { pillView.reset(); }
    std::unique_ptr<PillView> pillView;
};

TEST_F(PillViewTest, HoverShowsTheChipAndTheCrossAsksFirst) {
    tarvel::testing::saveScreenshot(*pillView, "palette-pill-all-uploaded");
    // Built again while it shows, a detail that fits the pill stays whole.
    pillView->setHover(true);
    pillView->setHover(false);
    EXPECT_EQ(pillView->detail()->text(), QString("your files are safe in your cloud"));
    EXPECT_TRUE(pillView->detail()->toolTip().isEmpty());
    entry(CloudID::google)->inFlight.set({uploading("a", 20'000'000, 5'000'000), uploading("b", 10'000'000, 0)});
    settle();
    EXPECT_EQ(pillView->title()->text(), QString("uploading 2 files\u2026"));
    EXPECT_FALSE(pillView->chip());
    tarvel::testing::saveScreenshot(*pillView, "palette-pill-uploading");
    pillView->setHover(true);
    ASSERT_TRUE(pillView->chip());
    ASSERT_TRUE(pillView->cancelButton());
    EXPECT_EQ(pillView->cancelButton()->toolTip(), QString("cancel uploads"));
    tarvel::testing::saveScreenshot(*pillView, "palette-pill-hover");
    QTest::mouseClick(pillView->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(pillView->title()->text(), QString("cancel 2 uploads?"));
    EXPECT_FALSE(palette->visible.get()) << "the cross does not open the palette";
    tarvel::testing::saveScreenshot(*pillView, "palette-pill-question");
    QTest::mouseClick(pillView->confirmButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(host.has("cancelUploads a b"));
    EXPECT_EQ(pillView->title()->text(), QString("2 uploads stopped"));
    // The detail has less room beside the chip and the cross: it ends in an ellipsis
    // within its label, and the whole text stays in its tooltip.
    const QLabel* detail = pillView->detail();
    EXPECT_TRUE(detail->text().endsWith(QChar(0x2026))) << detail->text().toStdString();
    EXPECT_LE(detail->fontMetrics().horizontalAdvance(detail->text()), detail->width());
    EXPECT_EQ(detail->toolTip(), QString("any that finished first are in your drive"));
    tarvel::testing::saveScreenshot(*pillView, "palette-pill-outcome");
}

// The pill showing under the pointer, as it does at the tray icon when the palette
// closes over it: the pointer enters straight onto a label inside it. The hover's
// rebuild must not take away widgets the entering is still being told to.
TEST_F(PillViewTest, ThePointerEnteringOntoALabelShowsTheHover) {
    pillView.reset();
    entry(CloudID::google)->inFlight.set({uploading("a", 20'000'000, 5'000'000)});
    // The pointer away from it first.
    QCursor::setPos(900, 700);
    PillView shown(*model, *pill);
    shown.setGeometry(100, 100, 320, 52);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    settle();
    ASSERT_FALSE(shown.chip());
    const QLabel* title = shown.title();
    QTest::mouseMove(&shown, title->mapTo(&shown, title->rect().center()));
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.chip() != nullptr; }, 5000)) << "no hover";
}

TEST_F(PillViewTest, ATapOpensThePalette) {
    QTest::mouseClick(pillView.get(), Qt::LeftButton, {}, QPoint(60, 26));
    EXPECT_TRUE(palette->visible.get());
    EXPECT_TRUE(host.has("showPalette anchored"));
    PillView quitting(*model, *pill, true);
    quitting.setAttribute(Qt::WA_DontShowOnScreen);
    quitting.show();
    EXPECT_EQ(quitting.title()->text(), QString("unmounting and quitting\u2026"));
    tarvel::testing::saveScreenshot(quitting, "palette-pill-quitting");
}

}  // namespace
