/*
 * Feeds the drop panel fixed states and checks what it shows, which add it requests for a drop,
 * and how a floating panel sizes and places it. Each test fills the scene's DropState and builds a
 * DropPanelView over that state, the recording actions and the scene itself, which doubles as the
 * view's owner. What the view calls back is recorded in the scene, and the tests read the outcome
 * from there. The scene is declared before the view, so it outlives it.
 */
#include "Tarveldrive/Views/StatusItem/DropPanelView.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"

#include "../Gallery.h"
#include "../RecordingDropActions.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QMimeData>
#include <gtest/gtest.h>

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::views;

namespace {

using tarvel::testing::RecordedAdd;
using RecordingActions = tarvel::testing::RecordingDropActions;

std::shared_ptr<Cloud> cloud(CloudID id, std::string name) {
    return std::make_shared<Cloud>(std::move(id), std::move(name), nullptr, nullptr);
}

// Owner that records instead of acting: dropDone only counts, and dragInside keeps each value in
// call order, so a test can compare the whole sequence and not just the last state.
struct Scene final : DropPanelView::Owner {
    std::shared_ptr<Cloud> google = cloud(CloudID::google, "google drive");
    std::shared_ptr<Cloud> server = cloud(CloudID{CloudProvider::sftp, ""}, "home server");
    DropState state;
    RecordingActions actions;
    int done = 0;
    std::vector<bool> inside;
    DropPanelView::Owner& owner() { return *this; }
    // The id's prefix decides the cloud: "sftp:/srv/music" resolves to the home server, "f1" to
    // google.
    std::shared_ptr<Cloud> cloudForItem(const std::string& id) const override {
        return id.starts_with("sftp") ? server : google;
    }
    void dropDone() override { ++done; }
    void dragInside(bool in) override { inside.push_back(in); }
};

}  // namespace

TEST(DropPanelViewTest, OneCloudShowsOnlyTheCardAndTwoCloudsAddRowsWithDetails) {
    Scene scene;
    scene.state.fill(0, false, {}, {scene.google}, scene.google);
    DropPanelView view(scene.state, scene.actions, scene.owner());
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(view.card()->subtitle(), "");

    // The view is not rebuilt here, so this second fill of the same state has to reach a panel
    // that already exists.
    scene.state.fill(3, true, {RecentFolder{"f1", "photos", {}}, RecentFolder{"sftp:/srv/music", "music", {}}},
                     {scene.google, scene.server}, scene.google);
    // The expected order is further clouds first, then folders as given. The google cloud gets no
    // row because the card itself already adds to it, which leaves 1 + 2 = 3 rows.
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->title(), "or to home server");
    EXPECT_EQ(rows[0]->detail(), std::nullopt);
    EXPECT_EQ(rows[1]->title(), "photos");
    // A google folder is detailed with the short "google", not with the cloud's name "google
    // drive"; the sftp folder below takes its cloud's full name.
    EXPECT_EQ(rows[1]->detail(), std::optional<QString>("google"));
    EXPECT_EQ(rows[2]->detail(), std::optional<QString>("home server"));
    EXPECT_EQ(view.card()->subtitle(), "3 items \u00B7 to google drive");
    EXPECT_TRUE(view.card()->highlighted());
}

TEST(DropPanelViewTest, ADropOnAFolderAddsTheLocalFilesOnceThenCloses) {
    tarvel::testing::TempDir dir;
    // The expected paths are compared exactly, so they and the URIs start from the resolved
    // directory, even if the temporary path runs through a symbolic link.
    const auto base = std::filesystem::canonical(dir.path());
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) std::ofstream(base / name) << name;
    Scene scene;
    const RecentFolder photos{"f1", "photos", {}};
    scene.state.fill(0, false, {photos}, {scene.google, scene.server}, scene.google);
    DropPanelView view(scene.state, scene.actions, scene.owner());
    QMimeData data;
    QByteArray list;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        list += QByteArray("file://") + QByteArray::fromStdString((base / name).string()) + "\r\n";
    // Neither entry names a local file: the first has an http scheme, the second a file URI with
    // the foreign host "elsewhere". Six entries therefore give four paths, in list order.
    list += "http://example.com/e.txt\r\nfile://elsewhere/etc/passwd\r\n";
    data.setData("text/uri-list", list);
    view.dropped(data, photos, nullptr);
    ASSERT_EQ(scene.actions.adds.size(), 1u);
    const RecordedAdd& add = scene.actions.adds[0];
    EXPECT_EQ(add.files, (std::vector<std::filesystem::path>{base / "a.txt", base / "b.txt", base / "c.txt", base / "d.txt"}));
    EXPECT_EQ(add.folder, std::optional<RecentFolder>(photos));
    // A drop on a folder passes the folder alone and leaves the cloud null; the second drop below
    // does the reverse.
    EXPECT_EQ(add.cloud, nullptr);
    EXPECT_EQ(add.source, "drop");
    EXPECT_EQ(scene.done, 1);
    // The drop ends the panel's wait for it.
    EXPECT_EQ(scene.inside, std::vector<bool>{false});

    // A drop whose entries all fail still reaches addFiles, empty, and closes.
    QMimeData nothing;
    nothing.setData("text/uri-list", "http://example.com/x\r\n");
    view.dropped(nothing, std::nullopt, scene.server);
    ASSERT_EQ(scene.actions.adds.size(), 2u);
    EXPECT_TRUE(scene.actions.adds[1].files.empty());
    EXPECT_EQ(scene.actions.adds[1].cloud, scene.server);
    // The counter runs on from the first drop, so 2 means exactly one more close.
    EXPECT_EQ(scene.done, 2);
}

TEST(DropPanelViewTest, ScreenshotsOfThePanelStates) {
    struct Shot {
        const char* name;
        bool twoClouds;
        bool folders;
        int64_t count;
        bool onIcon;
    };
    for (const Shot shot : {Shot{"tray-drop-panel-one-cloud", false, false, 0, false},
                            Shot{"tray-drop-panel-two-clouds", true, true, 3, false},
                            Shot{"tray-drop-panel-highlighted", true, true, 1, true}}) {
        Scene scene;
        std::vector<RecentFolder> folders;
        if (shot.folders) folders = {{"f1", "photos", {}}, {"sftp:/srv/music", "music", {}}, {"f2", "reports 2026", {}}};
        std::vector<std::shared_ptr<Cloud>> clouds{scene.google};
        if (shot.twoClouds) clouds.push_back(scene.server);
        scene.state.fill(shot.count, shot.onIcon, folders, clouds, scene.google);
        // Set by the builder and read by the check, so it lives outside both lambdas and points at
        // the panel built last.
        FloatingPanel* shown = nullptr;
        // One row per further cloud and folder, each with its symbol drawn on its capsule.
        auto rowsDrawn = [&](const QImage& image, Appearance) {
            int visible = 0;
            for (QWidget* child : shown->findChildren<QWidget*>()) {
                auto* row = dynamic_cast<DropRow*>(child);  // no meta-object of its own
                if (!row || !row->isVisible()) continue;
                ++visible;
                const QRect area = tarvel::testing::areaOf(row, shown);
                // The capsule's own colour is sampled 8 pixels in from the left edge, ahead of the
                // symbol's box, which starts at 14. Pixels in that box that differ from it must be
                // the symbol's.
                const QColor capsule = image.pixelColor(area.left() + 8, area.center().y());
                EXPECT_GE(tarvel::testing::pixelsUnlike(image, QRect(area.left() + 14, area.top() + 8, 16, 20), capsule),
                          8)
                    << shot.name << ": " << row->title().toStdString();
            }
            // With two clouds and three folders this is 2 - 1 + 3 = 4. With one cloud and no
            // folders it is 0, so a stray row fails here although the loop had nothing to probe.
            EXPECT_EQ(visible, int(clouds.size() - 1 + folders.size())) << shot.name;
        };
        tarvel::testing::renderBothAppearances(shot.name, [&] {
            shown = new FloatingPanel(false, true, 22);
            shown->setContent(new DropPanelView(scene.state, scene.actions, scene.owner()));
            shown->place(std::nullopt, DropPanelView::width, {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
            return shown;
        }, rowsDrawn);
    }
}

TEST(DropPanelViewTest, PanelsTakeTheirContentsHeightAndStayOnScreen) {
    Scene scene;
    scene.state.fill(0, false, {{"f1", "photos", {}}}, {scene.google}, scene.google);
    FloatingPanel panel(false, false, 22);
    auto* view = new DropPanelView(scene.state, scene.actions, scene.owner());
    panel.setContent(view);
    // An icon in a bottom panel: the drop panel opens above it.
    panel.place(ScreenRect{990, 876, 20, 24}, DropPanelView::width, {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}});
    EXPECT_EQ(panel.width(), 290);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. The icon's top is at
    // 876, so the panel has to end at 870, a gap of 6.
    EXPECT_EQ(panel.geometry().bottom() + 1, 876 - 6);
    EXPECT_EQ(panel.height(), view->sizeHint().height());
    // Two separate guarantees: this flag keeps the window from taking keyboard focus at all, the
    // attribute below keeps showing it from activating it.
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
}
