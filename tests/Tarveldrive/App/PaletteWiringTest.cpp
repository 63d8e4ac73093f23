// The palette, the pills and the hot keys as the program wires them, offscreen over a
// real model (real stores, FakeClock): the model's busy uploads bring the pill up and
// its idle report takes it down 3 s later; the palette opens where it belongs and
// Escape closes it; losing the keyboard closes it unless a modal dialog holds it; the
// quit flow's requests (ask, close, quitting pill) reach the panels through the Ui;
// without an X server no hot key counts as registered. Every panel state reached is
// saved as a screenshot ("program-palette-...").
#include "../Model/Actions/FakeActionPorts.h"
#include "../Model/App/ModelFixture.h"
#include "OffscreenApplication.h"

#include "Tarveldrive/App/AppUi.h"
#include "Tarveldrive/App/PaletteWiring.h"
#include "Tarveldrive/Model/Palette/PalettePlacement.h"
#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"
#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Palette/PaletteView.h"
#include "Tarveldrive/Views/Pill/PillView.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"
#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"

#include "../RecordingSounds.h"
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace tarvel::app::testing {
namespace {

using namespace std::chrono_literals;

// The program's side of the palette: where the tray icon stands (none until a test
// puts it somewhere), the rest recorded.
struct RecordingPaletteProgram final : PaletteProgram {
    std::optional<Anchor> icon;
    std::vector<std::string> calls;
    void terminate() override { calls.push_back("terminate"); }
    void setQuitConfirmed() override { calls.push_back("setQuitConfirmed"); }
    bool runPostponedRelaunch() override { return false; }
    bool relaunchWaiting() override { return false; }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }
    Task<bool> encryptionLocked() override { co_return false; }
    std::vector<LessonOffer> lessons() override { return {}; }
    void startLesson(const std::string& id) override { calls.push_back("lesson " + id); }
    void reconnect(const CloudID& id) override { calls.push_back("reconnect " + id.key()); }
    void addAccount(CloudProvider) override { calls.push_back("addAccount"); }
    std::optional<Anchor> trayAnchor() override { return icon; }
    tarvel::testing::RecordingSounds recordedSounds;
    SoundPlayer& sounds() override { return recordedSounds; }
    bool compositing() override { return fades; }
    bool fades = false;
};

class PaletteWiringTest : public ModelTest {
protected:
    void SetUp() override {
        application = offscreenApplication(true);
        build();
        google = entry(CloudID::google);
        google->connected.set(true);
        actions = std::make_unique<AppActions>();
        ui = std::make_unique<AppUi>(*actions, prompts, [] { return true; });
        wiring = std::make_unique<PaletteWiring>(*model, *ui, *actions, program);
        ui->usePalette(wiring.get());
        wiring->makeHud();
        wiring->wireUploadPill();
        wiring->wirePalette();
        wiring->registerHotKeys(true);
    }
    void TearDown() override {
        clock.advance(1min);
        settle();
        wiring.reset();
        ui.reset();
        actions.reset();
        application.reset();
    }
    void settle() {
        queue.drain();
        QApplication::processEvents();
        queue.drain();
    }
    views::FloatingPanel* palettePanel() { return wiring->host().palettePanel(); }
    views::FloatingPanel* pillPanel() { return wiring->host().pillPanel(); }
    bool paletteShown() { return palettePanel() && palettePanel()->isVisible(); }
    bool pillShown() { return pillPanel() && pillPanel()->isVisible(); }
    views::PaletteView* paletteView() { return static_cast<views::PaletteView*>(palettePanel()->content()); }
    void shot(QWidget* panel, const std::string& name) { tarvel::testing::saveScreenshot(*panel, name); }

    std::unique_ptr<QApplication> application;
    RecordingPaletteProgram program;
    FakePrompts prompts;
    std::shared_ptr<Cloud> google;
    std::unique_ptr<AppActions> actions;
    std::unique_ptr<AppUi> ui;
    std::unique_ptr<PaletteWiring> wiring;
};

TEST_F(PaletteWiringTest, TheModelsBusyUploadsBringThePillUpAndIdleTakesItDown) {
    EXPECT_FALSE(pillShown()) << "nothing shows the pill before uploads start";
    Upload sending = upload("u1", UploadState::uploading, 1000, 290);
    model->updateInFlight({sending}, *google);
    settle();
    ASSERT_TRUE(pillShown()) << "uploads became busy: the pill comes up";
    EXPECT_TRUE(pillPanel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) << "the pill never takes the keyboard";
    EXPECT_TRUE(pillPanel()->testAttribute(Qt::WA_ShowWithoutActivating));
    auto* pill = static_cast<views::PillView*>(pillPanel()->content());
    EXPECT_EQ(pill->title()->text().toStdString(), "uploading 1 file\u2026");
    shot(pillPanel(), "program-palette-pill-uploading");
    clock.advance(1min);
    settle();
    EXPECT_TRUE(pillShown()) << "busy: no hide is scheduled";

    model->updateInFlight({}, *google);
    settle();
    clock.advance(2900ms);
    settle();
    EXPECT_TRUE(pillShown()) << "idle: the pill stays its 3 s";
    shot(pillPanel(), "program-palette-pill-done");
    clock.advance(100ms);
    settle();
    EXPECT_FALSE(pillShown()) << "3 s after the uploads ended the pill goes";
}

TEST_F(PaletteWiringTest, ThePaletteOpensCentredNearTheTopAndEscapeClosesIt) {
    wiring->toggle().open(std::nullopt);
    settle();
    ASSERT_TRUE(paletteShown());
    EXPECT_TRUE(wiring->palette().visible.get());
    const ScreenRect frame = paletteFrame(std::nullopt, views::QtWindowSystem().screens());
    EXPECT_EQ(palettePanel()->geometry(), QRect(int(frame.x), int(frame.y), 680, 500));
    shot(palettePanel(), "program-palette-open");

    QTest::keyClicks(paletteView()->searchField(), "zz");
    settle();
    EXPECT_EQ(wiring->palette().query.get(), "zz");
    // The first Escape leaves the typed text alone and closes the palette.
    QTest::keyClick(paletteView()->searchField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(paletteShown()) << "Escape closes the palette";
    EXPECT_FALSE(wiring->palette().visible.get());
    EXPECT_TRUE(wiring->toggle().visible() == false);

    // The hot keys' toggle: open, then close. Reopened, the palette keeps the query
    // selected as the panel comes up and takes the keyboard: typing replaces it.
    wiring->palette().toggle();
    settle();
    EXPECT_TRUE(paletteShown());
    EXPECT_EQ(paletteView()->searchField()->selectedText().toStdString(), "zz");
    QTest::keyClicks(paletteView()->searchField(), "r");
    settle();
    EXPECT_EQ(wiring->palette().query.get(), "r");
    wiring->palette().toggle();
    settle();
    EXPECT_FALSE(paletteShown());
}

// Where a compositor draws opacity the panel fades in over 0.14 s and out over 0.1 s,
// and is taken off the screen only once faded out; reopened while it fades out, it
// turns back and stays.
TEST_F(PaletteWiringTest, WithACompositorThePaletteFadesInAndOut) {
    program.fades = true;
    wiring->toggle().open(std::nullopt);
    settle();
    ASSERT_TRUE(paletteShown());
    EXPECT_LT(palettePanel()->windowOpacity(), 1.0) << "it starts transparent";
    EXPECT_TRUE(QTest::qWaitFor([&] { return palettePanel()->windowOpacity() == 1.0; }, 5000));

    wiring->toggle().close(false);
    settle();
    EXPECT_FALSE(wiring->palette().visible.get());
    EXPECT_TRUE(paletteShown()) << "still on screen while it fades out";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !paletteShown(); }, 5000)) << "never taken off the screen";

    wiring->toggle().open(std::nullopt);
    settle();
    wiring->toggle().close(false);
    settle();
    wiring->toggle().open(std::nullopt);
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return palettePanel()->windowOpacity() == 1.0; }, 5000));
    QTest::qWait(200);
    EXPECT_TRUE(paletteShown()) << "reopened during the fade-out: it stays";
}

TEST_F(PaletteWiringTest, LosingTheKeyboardClosesThePaletteUnlessItsModalDialogHoldsIt) {
    wiring->toggle().open(std::nullopt);
    settle();
    ASSERT_TRUE(paletteShown());
    QDialog dialog(palettePanel());
    dialog.setModal(true);
    dialog.show();
    settle();
    QEvent away(QEvent::WindowDeactivate);
    QApplication::sendEvent(palettePanel(), &away);
    settle();
    EXPECT_TRUE(paletteShown()) << "a modal dialog of the palette's own keeps it open";
    dialog.hide();
    settle();
    QApplication::sendEvent(palettePanel(), &away);
    settle();
    EXPECT_FALSE(paletteShown()) << "a click elsewhere closes the palette";
}

TEST_F(PaletteWiringTest, AnActivePaletteAtQuitGoesWithoutReachingItsModel) {
    // At quit the panel closes as it is deleted and loses the keyboard: that must not
    // reach the palette, which has gone by then (the address sanitizer sees it).
    wiring->toggle().open(std::nullopt);
    settle();
    ASSERT_TRUE(paletteShown());
    palettePanel()->activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), palettePanel());
    wiring.reset();
    ui->usePalette(nullptr);
    settle();
}

TEST_F(PaletteWiringTest, TheQuitFlowAsksInThePaletteClosesItAndShowsTheQuittingPill) {
    // The quit flow asks only while work is pending: an upload is on its way.
    model->updateInFlight({upload("u1", UploadState::uploading)}, *google);
    settle();
    ASSERT_TRUE(pillShown());
    Ui& port = *ui;
    port.askQuit();
    settle();
    ASSERT_TRUE(paletteShown()) << "the quit question opens the palette";
    EXPECT_TRUE(wiring->palette().pendingQuit.get());
    ASSERT_NE(paletteView()->questionLayer(), nullptr);
    EXPECT_TRUE(paletteView()->questionLayer()->isVisible());
    shot(palettePanel(), "program-palette-quit-question");
    // Typing does not reach the search field while the question shows.
    QTest::keyClicks(paletteView()->searchField(), "abc");
    settle();
    EXPECT_EQ(wiring->palette().query.get(), "");

    port.closePalette();
    settle();
    EXPECT_FALSE(paletteShown());
    EXPECT_FALSE(wiring->palette().pendingQuit.get()) << "closing clears the question";

    port.showQuitting();
    settle();
    EXPECT_FALSE(pillShown()) << "the quitting pill takes the upload pill's place";
    ASSERT_NE(wiring->host().quittingPanel(), nullptr);
    EXPECT_TRUE(wiring->host().quittingPanel()->isVisible());
    shot(wiring->host().quittingPanel(), "program-palette-quitting");
    clock.advance(1min);
    settle();
    EXPECT_TRUE(wiring->host().quittingPanel()->isVisible()) << "it stays until the program ends";
}

// With a tray icon the quit question and the upload pill stand at it, as the palette
// opened from the icon does.
TEST_F(PaletteWiringTest, TheQuitQuestionAndThePillStandAtTheTrayIcon) {
    const std::vector<Screen> screens = views::QtWindowSystem().screens();
    ASSERT_FALSE(screens.empty());
    const ScreenRect screen = screens.front().available;
    program.icon = Anchor{int(screen.x) + 100, int(screen.y), 24, 24};
    const ScreenRect at{double(program.icon->x), double(program.icon->y), 24, 24};
    const ScreenRect corner = paletteFrame(std::nullopt, screens);
    const ScreenRect frame = paletteFrame(at, screens);
    ASSERT_NE(QRect(int(frame.x), int(frame.y), 680, 500), QRect(int(corner.x), int(corner.y), 680, 500))
        << "the case tells the icon's place from none";

    model->updateInFlight({upload("u1", UploadState::uploading)}, *google);
    settle();
    ASSERT_TRUE(pillShown());
    const ScreenRect under = placePanel(at, views::PillView::kWidth, pillPanel()->height(), screens);
    const ScreenRect away = placePanel(std::nullopt, views::PillView::kWidth, pillPanel()->height(), screens);
    EXPECT_EQ(pillPanel()->pos(), QPoint(int(std::lround(under.x)), int(std::lround(under.y))))
        << "the pill stands under the icon";
    EXPECT_NE(under.x, away.x);

    ui->askQuit();
    settle();
    ASSERT_TRUE(paletteShown());
    EXPECT_EQ(palettePanel()->geometry(), QRect(int(frame.x), int(frame.y), 680, 500)) << "the question opens at the icon";
}

TEST_F(PaletteWiringTest, WithoutAnXServerNoHotKeyCountsAsRegistered) {
    EXPECT_TRUE(wiring->hotKeys().registered->empty());
    EXPECT_FALSE(wiring->hotKeys().isRegistered(HotKey::palette));
    wiring->setSearchKey(false);
    EXPECT_TRUE(wiring->hotKeys().registered->empty());
}

}  // namespace
}  // namespace tarvel::app::testing
