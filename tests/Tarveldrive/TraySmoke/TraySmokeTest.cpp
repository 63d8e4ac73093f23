// The tray on a real X server (run under tests/desktop/with-xvfb.sh --tray): the icon
// docks in the tray host, a click on it toggles the palette (a right click opens its
// menu instead, when it has one), a panel maps without
// taking the active window, and a real XDND drag from another program toward the icon
// opens the drop panel, whose folder row takes the drop; and the pointer's moves are
// heard only while they are watched.
#include "Tarveldrive/Desktop/X11/XcbGlobalPointer.h"
#include "Tarveldrive/Views/StatusItem/DropPanelView.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"
#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"
#include "Tarveldrive/Views/StatusItem/Tray.h"

#include "../Views/RecordingDropActions.h"
#include "Tarveldrive/Screenshot.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::views;

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libxcb\nleak:libX11\nleak:libdbus\n";
}

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& args) { run(QStringLiteral("xdotool"), args); }

class PanelPalette : public PaletteToggle {
public:
    FloatingPanel panel{true, false, 22};
    PanelPalette() {
        auto* label = new QLabel(QStringLiteral("palette"));
        label->setFixedSize(320, 120);
        panel.setContent(label);
    }
    bool visible() const override { return panel.isVisible(); }
    void open(const std::optional<ScreenRect>& anchor) override {
        panel.place(anchor, 320, QtWindowSystem().screens());
        panel.present();
    }
    void close(bool) override { panel.hide(); }
};

class TraySmoke : public ::testing::Test, private Tray::Drive {
protected:
    MainQueue queue;
    QtWindowSystem windows;
    tarvel::testing::RecordingDropActions actions;
    PanelPalette palette;
    std::unique_ptr<XcbGlobalPointer> pointer = XcbGlobalPointer::open();
    std::shared_ptr<Cloud> google = std::make_shared<Cloud>(CloudID::google, "google drive", nullptr, nullptr);
    const RecentFolder photos{"f1", "photos", {}};
    std::unique_ptr<Tray> tray;
    std::unique_ptr<QSocketNotifier> events;
    QTimer pump;

    void SetUp() override {
        ASSERT_TRUE(pointer) << "no X display with XInput2 and XFixes";
        events = std::make_unique<QSocketNotifier>(pointer->fd(), QSocketNotifier::Read);
        QObject::connect(events.get(), &QSocketNotifier::activated, [this] { pointer->dispatch(); });
        pump.setInterval(5);
        QObject::connect(&pump, &QTimer::timeout, [this] {
            pointer->dispatch();
            queue.runReady();
        });
        pump.start();
        tray = std::make_unique<Tray>(queue, actions, pointer.get(), windows, &palette,
                                      static_cast<Tray::Drive&>(*this), false);
        // Docked once the icon stands in the tray host, which the session puts at the
        // bottom of the screen (the host first maps it at its own corner, then grows to the left as it
        // takes the icon).
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                const auto rect = tray->anchorRect();
                const ScreenRect frame = windows.screens().front().frame;
                return rect && rect->bottom() >= frame.bottom() - 2 && rect->right() <= frame.right();
            },
            15000))
            << "the icon did not dock in the tray host";
        // The host may still be moving the icon as it grows: a click goes where it stays.
        std::optional<ScreenRect> last;
        QElapsedTimer still;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto rect = tray->anchorRect();
                if (rect != last || !still.isValid()) {
                    last = rect;
                    still.start();
                }
                return still.elapsed() >= 300;
            },
            15000))
            << "the icon did not stand still in the tray host";
    }
    void TearDown() override {
        tray.reset();
        pump.stop();
    }

    // Tray::Drive
    bool anyCloudConnected() const override { return true; }
    void fillDrop(DropState& state, int64_t count, bool onIcon) override {
        state.fill(count, onIcon, {photos}, {google}, google);
    }
    std::shared_ptr<Cloud> cloudForItem(const std::string&) const override { return google; }

    QPoint iconCentre() const {
        const ScreenRect r = *tray->anchorRect();
        return QPoint(int(r.midX()), int(r.midY()));
    }

    // Starts the drag source program carrying `files`, its window at 200,200 with the
    // keyboard, and presses the button on it at 300,260; the caller ends `source`.
    void pressOnDragSource(QProcess& source, const std::vector<std::filesystem::path>& files) {
        QStringList paths;
        for (const auto& f : files) paths << QString::fromStdString(f.string());
        source.start(QString::fromUtf8(TD_DRAG_SOURCE), paths);
        ASSERT_TRUE(source.waitForStarted());
        const QString window = run("xdotool", {"search", "--sync", "--name", "drag source"}).split('\n').first();
        ASSERT_FALSE(window.isEmpty());
        xdotool({"windowmove", "--sync", window, "200", "200"});
        xdotool({"windowactivate", "--sync", window});
        QTest::qWait(0);
        xdotool({"mousemove", "--sync", "300", "260"});
        xdotool({"mousedown", "1"});
    }
    // Moves the pointer from `from` to `to` in `steps` steps, as a hand would.
    static void moveInSteps(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            const QPoint step = from + (to - from) * i / steps;
            xdotool({"mousemove", "--sync", QString::number(step.x()), QString::number(step.y())});
            QTest::qWait(0);
        }
    }
};

}  // namespace

TEST_F(TraySmoke, TheIconDocksShowsItsTooltipAndAClickTogglesThePalette) {
    EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("tarvel drive"));
    const QPoint at = iconCentre();
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return palette.visible(); }, 10000));
    // Opened next to the icon: the tray sits at the bottom, so the palette stands above it.
    EXPECT_LT(palette.panel.geometry().bottom(), tray->anchorRect()->y);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !palette.visible(); }, 10000));
}

TEST_F(TraySmoke, ARightClickOnAnIconWithAMenuOpensTheMenuNotThePalette) {
    QMenu menu;
    menu.addAction(QStringLiteral("quit tarvel drive"));
    tray->icon().setContextMenu(&menu);
    const QPoint at = iconCentre();
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 10000)) << "the menu did not open";
    QTest::qWait(300);
    EXPECT_FALSE(palette.visible());
    menu.hide();
    tray->icon().setContextMenu(nullptr);
}

TEST_F(TraySmoke, APanelMapsWithoutChangingTheActiveWindow) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("someone else"));
    other.resize(300, 200);
    other.show();
    const QString id = QString::number(other.winId());
    xdotool({"windowactivate", "--sync", id});
    ASSERT_TRUE(QTest::qWaitFor([&] { return run("xdotool", {"getactivewindow"}) == id; }, 10000));
    tray->showDropPanel(0, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->dropPanel() && tray->dropPanel()->isVisible(); }, 10000));
    const QString panelId = QString::number(tray->dropPanel()->winId());
    // Mapped: the server reports it viewable.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run("xwininfo", {"-id", panelId}).contains(QStringLiteral("IsViewable")); }, 10000));
    QTest::qWait(0);
    EXPECT_EQ(run("xdotool", {"getactivewindow"}), id);
    tray->hideDropPanel();
}

TEST_F(TraySmoke, PointerMovesAreHeardOnlyWhileWatched) {
    // Relative moves go through the server's input path as a mouse's do (absolute ones
    // are warps, which no device reports).
    const auto nudge = [] { xdotool({"mousemove_relative", "--sync", "--", "7", "5"}); };
    xdotool({"mousemove", "--sync", "300", "300"});
    int moves = 0;
    auto watch = pointer->watchMotion([&] { ++moves; });
    ASSERT_TRUE(watch);
    nudge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves > 0; }, 5000)) << "a move under a watch was not heard";
    watch.reset();
    nudge();
    QTest::qWait(300);
    const int heard = moves;
    nudge();
    QTest::qWait(300);
    EXPECT_EQ(moves, heard) << "heard after the watch went";
    watch = pointer->watchMotion([&] { ++moves; });
    nudge();
    EXPECT_TRUE(QTest::qWaitFor([&] { return moves > heard; }, 5000)) << "a second watch heard nothing";
    // A newer watch keeps hearing when an older one goes after it was made.
    int newer = 0;
    auto older = std::move(watch);
    watch = pointer->watchMotion([&] { ++newer; });
    older.reset();
    nudge();
    EXPECT_TRUE(QTest::qWaitFor([&] { return newer > 0; }, 5000)) << "the older watch's end silenced the newer";
}

TEST_F(TraySmoke, ARealDragTowardTheIconOpensTheDropPanelAndAFolderRowTakesTheDrop) {
    tarvel::testing::TempDir dir;
    const auto base = std::filesystem::canonical(dir.path());
    std::ofstream(base / "one.txt") << "1";
    std::ofstream(base / "two words.txt") << "2";
    QProcess source;
    ASSERT_NO_FATAL_FAILURE(pressOnDragSource(source, {base / "one.txt", base / "two words.txt"}));
    // Toward the icon in steps: the drag starts on the way.
    const QPoint icon = iconCentre();
    const int zoneY = icon.y() - 20;
    moveInSteps(QPoint(300, 260), QPoint(icon.x() - 80, zoneY), 8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->dropPanel() && tray->dropPanel()->isVisible(); }, 10000))
        << "the drop panel did not open";
    auto* view = static_cast<DropPanelView*>(tray->dropPanel()->content());
    ASSERT_EQ(view->rows().size(), 1u);
    const QPoint row = view->rows()[0]->mapToGlobal(view->rows()[0]->rect().center());
    moveInSteps(QPoint(icon.x() - 80, zoneY), row, 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rows()[0]->targeted(); }, 10000)) << "the row never saw the drag";
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions.adds.empty(); }, 10000)) << "no drop arrived";
    // The panel closes after the drop; by then any second drop would have arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray->dropPanel()->isVisible(); }, 5000));
    ASSERT_EQ(actions.adds.size(), 1u);
    EXPECT_EQ(actions.adds[0].files, (std::vector<std::filesystem::path>{base / "one.txt", base / "two words.txt"}));
    EXPECT_EQ(actions.adds[0].folder, std::optional<RecentFolder>(photos));
    EXPECT_EQ(actions.adds[0].source, "drop");
    source.terminate();
    source.waitForFinished(10000);
}

// The tray host takes no drop on the icon: the drag watch follows the drag onto it,
// and the panel shows the icon targeted with the two files the dragging program says
// it carries, and untargeted once the drag moves off.
TEST_F(TraySmoke, ARealDragOntoTheIconTargetsItWithItsFileCount) {
    tarvel::testing::TempDir dir;
    const auto base = std::filesystem::canonical(dir.path());
    std::ofstream(base / "one.txt") << "1";
    std::ofstream(base / "two.txt") << "2";
    QProcess source;
    ASSERT_NO_FATAL_FAILURE(pressOnDragSource(source, {base / "one.txt", base / "two.txt"}));
    const QPoint icon = iconCentre();
    moveInSteps(QPoint(300, 260), icon, 8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->dropPanel() && tray->dropPanel()->isVisible(); }, 10000))
        << "the drop panel did not open";
    DropState& state = tray->dropState();
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.iconTargeted.get() && state.count.get() == 2; }, 10000))
        << "over the icon: targeted " << state.iconTargeted.get() << ", count " << state.count.get();
    tarvel::testing::saveScreenshot(*tray->dropPanel(), "tray-drop-panel-drag-on-icon");
    xdotool({"mousemove", "--sync", QString::number(icon.x() - 120), QString::number(icon.y())});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.iconTargeted.get(); }, 10000)) << "still targeted off the icon";
    EXPECT_EQ(state.count.get(), 2);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray->dropPanel()->isVisible(); }, 5000));
    source.terminate();
    source.waitForFinished(10000);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
