// The settings window offscreen: its size, its panes with 0, 1 and 3 clouds in both
// appearances (each written to the screenshot folder), panes rebuilt on every visit,
// and the controls' effects on the settings.
#include "SettingsFixture.h"

#include "Tarveldrive/Views/ClippedTexts.h"
#include "Tarveldrive/Views/Gallery.h"

#include "Platform/Notices.h"
#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Controls/CapsuleText.h"
#include "Tarveldrive/Views/Decor/Petals.h"
#include "Tarveldrive/Views/Settings/CatDemoSheet.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Theme/StatTickets.h"
#include "../../Model/Actions/FakeActionPorts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tarvel::app {
namespace {

using testing::SettingsFixture;
using views::SettingsWindow;

// Builds the settings window on a SettingsFixture and checks it by what its widgets show. A
// typical test fixes the fixture's state first, makes the window from f.context, picks a pane by
// id through window.panes() and settles, then looks widgets up by object name, text or C++ type.
// Panes are built anew on a visit, so a pointer into a pane is good only until another pane is
// selected. The theme and SettingsNav are shared by the whole process and outlive a fixture, so
// the tests that apply an appearance themselves end by applying light again. The fixture records
// what the controls cause, such as program calls, notices, alerts and sounds, and its clock is
// moved by hand.
QStringList texts(QWidget* root) {
    QStringList out;
    // isVisibleTo asks whether the widget would show if root did, so this also works on a window
    // that was never shown, while a label hidden on purpose is left out.
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root)) out << l->text();
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root)) out << b->text();
    return out;
}

// The match is a case-sensitive substring within one widget's text: a phrase split over two labels
// isn't found.
bool shows(QWidget* root, const QString& text) {
    for (const QString& t : texts(root))
        if (t.contains(text)) return true;
    return false;
}

// Walks SettingsPanes::table(), so a pane added there is covered without a change here. One window
// serves a whole run through the panes, and a new one is built for each appearance and number of
// clouds.
TEST(SettingsWindowTest, EveryPaneInBothAppearancesWithNoneOneAndThreeClouds) {
    // Index 0 is light and 1 is night. Each pane overwrites its slot, and the last values are
    // compared after the loops.
    QColor sidebar[2];
    for (int n : {0, 1, 3}) {
        SettingsFixture f(n);
        for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
            views::Theme::shared().apply(choice);
            const bool night = choice == AppearanceChoice::night;
            SettingsWindow window(f.context, "general");
            // The window gets a real show and layout without appearing on a screen, which the
            // visibility checks and the grab below need.
            window.setAttribute(Qt::WA_DontShowOnScreen);
            window.show();
            for (const SettingsPaneEntry& entry : SettingsPanes::table()) {
                window.panes().select(entry.id);
                f.settle();
                // Ends the change of pane at once. Without it the grab could catch the new pane
                // half faded over the picture of the old one.
                window.finishSwitch();
                // On a pane without tickets the list is empty and the loop does nothing. Where
                // there are some, their motion is ended so that the screenshot shows the final
                // figures.
                for (QWidget* w : window.findChildren<QWidget*>("storage-tickets"))
                    if (auto* tickets = dynamic_cast<views::StatTickets*>(w)) tickets->finishMotion();
                const std::string name = "settings-" + entry.id + "-" + std::to_string(n) + "clouds-" +
                                         (night ? "night" : "light");
                // Checked for every pane, so neither a long pane nor a larger number of clouds may
                // resize the window.
                EXPECT_EQ(window.size(), QSize(720, 500));
                // The pane asked for, under its own pill, every text whole.
                QWidget* pane = window.paneWidget();
                EXPECT_EQ(pane->objectName().toStdString(), "pane-view-" + entry.id) << name;
                QStringList pills;
                for (QWidget* w : pane->findChildren<QWidget*>())
                    if (auto* pill = dynamic_cast<views::CapsuleText*>(w); pill && pill->isVisibleTo(pane))
                        pills << pill->text();
                // The list is searched for a whole entry, so a pill that only contains the title
                // among other words doesn't count.
                EXPECT_TRUE(pills.contains(QString::fromStdString(entry.title))) << name << ": " << pills.join(", ").toStdString();
                EXPECT_TRUE(tarvel::testing::clippedTexts(&window).isEmpty())
                    << name << ": " << tarvel::testing::clippedTexts(&window).join(" | ").toStdString();
                const QImage shot = window.grab().toImage();
                // An empty result means no picture was written, and that ends the test instead of
                // leaving a gap in the folder.
                ASSERT_FALSE(tarvel::testing::saveScreenshot(shot, name).empty()) << name;
                // Drawn in the appearance chosen: the sidebar's colour, and the pane's
                // title in the primary text colour on it.
                const QColor side = shot.pixelColor(4, shot.height() - 40);
                EXPECT_EQ(side, views::themed(colours::wash)) << name;
                // The backdrop's glow shows through the pane beside the sidebar, not a
                // flat fill.
                const QColor glow = shot.pixelColor(SettingsWindow::sidebarWidth + 4, shot.height() - 3);
                // In a grey, red and green are equal, so a flat neutral fill gives 0 here and
                // fails. The sample is 4 pixels right of the sidebar and 3 up from the bottom,
                // which is y = 497 in a shot 500 high.
                EXPECT_GT(glow.red() - glow.green(), 4) << name << ": the pink glow of the bottom left";
                sidebar[night ? 1 : 0] = side;
            }
        }
        // The theme outlives this fixture, so it goes back to light before the next number of
        // clouds.
        views::Theme::shared().apply(AppearanceChoice::light);
    }
    EXPECT_LT(sidebar[1].lightness(), sidebar[0].lightness()) << "night is darker than light";
}

// A switch of appearance while the window shows reaches its texts at once: a label
// coloured when it was made would keep the other appearance's colour (dark text on
// the night backdrop) until the window was built again.
TEST(SettingsWindowTest, AnAppearanceSwitchRecoloursTheShownWindowsTexts) {
    SettingsFixture f(1);
    views::Theme::shared().apply(AppearanceChoice::light);
    SettingsWindow window(f.context, "general");
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    f.settle();
    auto* footer = window.findChild<QLabel*>("settings-version");
    ASSERT_TRUE(footer);
    // The same label objects are read before and after the switch, which shows that they are
    // recoloured in place. The pointers rely on the window not rebuilding its general pane when
    // the appearance changes.
    std::vector<QLabel*> labels;
    for (QLabel* l : window.findChildren<QLabel*>())
        if (l->isVisibleTo(&window) && !l->text().isEmpty()) labels.push_back(l);
    // Guards the loop further down, which would pass without checking anything if no labels were
    // found.
    ASSERT_GT(labels.size(), 3u);
    // Run on the spot, before the switch. Entry i belongs to labels[i], so the two lists must keep
    // the same order.
    const auto lightColours = [&] {
        std::vector<QRgb> out;
        for (QLabel* l : labels) out.push_back(l->palette().color(QPalette::WindowText).rgb());
        return out;
    }();
    EXPECT_EQ(footer->palette().color(QPalette::WindowText), views::themed(colours::muted));

    views::Theme::shared().apply(AppearanceChoice::night);
    f.settle();
    // Compared with the night value of the colour pair itself and not through themed(), so the
    // expected colour doesn't depend on the theme having switched.
    EXPECT_EQ(footer->palette().color(QPalette::WindowText), QColor::fromRgb(colours::muted.night));
    for (size_t i = 0; i < labels.size(); ++i) {
        const QColor now = labels[i]->palette().color(QPalette::WindowText);
        // Lightness runs from 0 to 255. The bound holds for every visible label with text,
        // including those in other colours than muted; the next check catches a label that is
        // light enough but never changed.
        EXPECT_GT(now.lightness(), 120) << labels[i]->text().toStdString() << " stays dark on the night backdrop";
        EXPECT_NE(now.rgb(), lightColours[i]) << labels[i]->text().toStdString();
    }
    tarvel::testing::saveScreenshot(window, "settings-general-switched-to-night");
    views::Theme::shared().apply(AppearanceChoice::light);
    // Read without settling first: the footer must have its light colour by the time apply
    // returns.
    EXPECT_EQ(footer->palette().color(QPalette::WindowText), QColor::fromRgb(colours::muted.light));
}

// With no clouds the general pane holds the set-up checklist and neither card; with three it is
// the other way round. The windows are never shown, so the lookups rely on findChild and
// isVisibleTo, which don't need them on screen.
TEST(SettingsWindowTest, TheGeneralPaneFollowsSetUp) {
    {
        // The inner block destroys this window and its fixture before the second pair is made.
        SettingsFixture f(0);
        SettingsWindow window(f.context, "general");
        f.settle();
        QWidget* pane = window.paneWidget();
        EXPECT_NE(pane->findChild<QWidget*>("setup-checklist"), nullptr);
        EXPECT_EQ(pane->findChild<QWidget*>("drive-card"), nullptr);
        EXPECT_EQ(pane->findChild<QWidget*>("encryption-card"), nullptr);
        EXPECT_TRUE(shows(pane, "0 of 3 done"));
        EXPECT_TRUE(shows(pane, "any server you can reach with ssh"));
    }
    SettingsFixture f(3);
    SettingsWindow window(f.context, "general");
    f.settle();
    QWidget* pane = window.paneWidget();
    EXPECT_EQ(pane->findChild<QWidget*>("setup-checklist"), nullptr);
    EXPECT_NE(pane->findChild<QWidget*>("drive-card"), nullptr);
    EXPECT_NE(pane->findChild<QWidget*>("encryption-card"), nullptr);
    EXPECT_TRUE(shows(pane, "all 12 files locked."));
    EXPECT_TRUE(shows(pane, "ann@example.com · default for drops"));
    EXPECT_TRUE(shows(pane, "off · this computer needs your ok once."));
}

// A step's buttons stand under its text, so the text keeps the card's width instead
// of wrapping line by line beside them.
TEST(SettingsWindowTest, TheChecklistsButtonsStandUnderTheStepsText) {
    SettingsFixture f(0);
    SettingsWindow window(f.context, "general");
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    f.settle();
    QLabel* detail = nullptr;
    // The label is found by the start of its text, so rewording the beginning of this step breaks
    // the lookup and not the layout it checks.
    for (QLabel* l : window.paneWidget()->findChildren<QLabel*>())
        if (l->text().startsWith("google drive, dropbox or an sftp server")) detail = l;
    ASSERT_NE(detail, nullptr);
    QAbstractButton* sftp = nullptr;
    for (QAbstractButton* b : window.paneWidget()->findChildren<QAbstractButton*>())
        if (b->text() == "sftp server") sftp = b;
    ASSERT_NE(sftp, nullptr);
    // Both positions are mapped to the window, since y values are only comparable in one
    // coordinate system and the label and button may have different parents. This one is the
    // label's lower edge.
    const int detailBottom = detail->mapTo(&window, QPoint(0, detail->height())).y();
    EXPECT_GE(sftp->mapTo(&window, QPoint()).y(), detailBottom) << "the buttons come under the text";
    // A label squeezed beside the buttons would wrap into many short lines. Text of three lines or
    // more is taller than two line spacings and fails.
    EXPECT_LE(detail->height(), 2 * QFontMetrics(detail->font()).lineSpacing()) << "one line, not a column of words";
}

// Acting on a control far down the general pane leaves the pane where it was.
TEST(SettingsWindowTest, TheGeneralPaneStaysWhereItWasAfterAnAction) {
    SettingsFixture f(3);
    SettingsWindow window(f.context, "general");
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // A widget gets keyboard focus only in the active window. Without this, setFocus below would
    // not take effect yet, and a jump caused by focus would go unseen.
    QApplication::setActiveWindow(&window);
    f.settle();
    auto* pane = qobject_cast<QScrollArea*>(window.paneWidget());
    ASSERT_NE(pane, nullptr);
    QList<views::Toggle*> toggles;
    for (QWidget* w : pane->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<views::Toggle*>(w); t && t->isVisibleTo(pane)) toggles << t;
    ASSERT_FALSE(toggles.isEmpty());
    // Tries the first and the last toggle found, so that the scroll position is tested at two
    // places. Both pointers are taken before the first click, so the pane must keep its toggles
    // through an action.
    for (views::Toggle* toggle : {toggles.front(), toggles.back()}) {
        pane->ensureWidgetVisible(toggle);
        f.settle();
        // The position to keep is read only after the toggle has been scrolled into view and the
        // pane has settled; otherwise the test's own scrolling would look like a jump.
        const int at = pane->verticalScrollBar()->value();
        toggle->setFocus();
        toggle->click();
        f.settle();
        f.settle();
        EXPECT_EQ(pane->verticalScrollBar()->value(), at) << toggle->objectName().toStdString();
    }
}

// The drive turned on offers the cat demo once, but not over a key set-up or unlock
// sheet still open on the window.
TEST(SettingsWindowTest, TheCatDemoWaitsForNoKeySheet) {
    for (const char* sheetName : {"", "key-setup-sheet", "unlock-sheet"}) {
        SettingsFixture f(1);
        // Set before the window is built, so that its general pane offers the "turn it on" button
        // this test clicks.
        f.checklistDone = true;
        SettingsWindow window(f.context, "general");
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        f.settle();
        // Declared after the window, so it is destroyed first. The window is also the dialog's
        // parent, and in the other order both the parent and this pointer would delete it.
        std::unique_ptr<QDialog> sheet;
        // Tests the first character, so a sheet is opened only for a name that isn't empty. The
        // sheet is a plain QDialog, tied to the real one by nothing but its object name.
        if (*sheetName) {
            sheet = std::make_unique<QDialog>(&window);
            sheet->setObjectName(sheetName);
            sheet->setAttribute(Qt::WA_DontShowOnScreen);
            sheet->show();
        }
        QAbstractButton* on = nullptr;
        for (QAbstractButton* b : window.paneWidget()->findChildren<QAbstractButton*>())
            if (b->text() == "turn it on" && b->isVisibleTo(&window)) on = b;
        ASSERT_NE(on, nullptr) << sheetName;
        // The click alone doesn't bring the demo. The watch runs on the fixture's clock, so the
        // test moves that by one watchInterval and needs no real waiting.
        on->click();
        f.settle();
        // The drive's watch sees it mounted.
        f.clock.advance(DriveSwitch::watchInterval);
        f.settle();
        bool demo = false;
        for (QWidget* w : window.findChildren<QWidget*>())
            if (dynamic_cast<views::CatDemoSheet*>(w) && w->isVisible()) demo = true;
        // The demo is expected exactly when no sheet was opened.
        EXPECT_EQ(demo, !*sheetName) << sheetName;
        // The offer is recorded only when the demo really came up, so a sheet in the way doesn't
        // use up the one offer.
        EXPECT_EQ(f.context.defaults.boolean("demoOffered"), !*sheetName) << sheetName;
    }
}

// With the settings file kept aside as damaged no cloud is listed: the general pane
// says so first, whole, in both appearances.
TEST(SettingsWindowTest, ADamagedSettingsFileIsSaidFirst) {
    SettingsFixture f(0);
    f.clouds.clear();
    // A long text with paths that have no spaces to wrap at, which makes it a hard case for the
    // check for clipped texts below.
    const std::string text =
        "tarvel drive can't read its settings file, /home/ann/.config/tarveldrive/tarveldrive.json (it is not valid "
        "json (at byte 12); a copy is kept as /home/ann/.config/tarveldrive/tarveldrive.json.damaged-20261228), so "
        "your clouds don't show and nothing new is saved.";
    // Set before the windows are built, so that the pane finds the damage as it is made.
    f.side.settingsDamage = SettingsFileDamage{"the settings file is damaged", text};
    for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
        views::Theme::shared().apply(choice);
        SettingsWindow window(f.context, "general");
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        f.settle();
        QWidget* pane = window.paneWidget();
        QWidget* card = pane->findChild<QWidget*>("settings-damage");
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(shows(card, "the settings file is damaged"));
        EXPECT_TRUE(shows(card, "tarveldrive.json.damaged-20261228"));
        // Above every other card of the pane.
        const int top = card->mapTo(pane, QPoint()).y();
        // Hidden cards are skipped. The comparison is strict, so a card level with the damage card
        // fails as well as one above it.
        for (QWidget* w : pane->findChildren<QWidget*>())
            if (dynamic_cast<views::Card*>(w) && w != card && w->isVisibleTo(pane))
                EXPECT_LT(top, w->mapTo(pane, QPoint()).y()) << w->objectName().toStdString();
        EXPECT_TRUE(tarvel::testing::clippedTexts(&window).isEmpty())
            << tarvel::testing::clippedTexts(&window).join(" | ").toStdString();
        tarvel::testing::saveScreenshot(window, std::string("settings-general-damaged-settings-") +
                                                    (choice == AppearanceChoice::night ? "night" : "light"));
    }
    views::Theme::shared().apply(AppearanceChoice::light);
    // A new window is built after the reset. findChild also finds hidden widgets, so the card must
    // not be there at all, not merely be hidden.
    f.side.settingsDamage.reset();
    SettingsWindow sound(f.context, "general");
    EXPECT_FALSE(sound.paneWidget()->findChild<QWidget*>("settings-damage"));
}

// Reduce motion on (or off) while it lives.
struct SettingsReduceMotion : A11yPrefs {
    bool on;
    // Hands the shared theme this object's address, so the object must stay in place while it is
    // registered.
    explicit SettingsReduceMotion(bool reduce) : on(reduce) { views::Theme::shared().setA11yPrefs(this); }
    // Takes the address back before the object goes, or the theme would keep a dangling pointer.
    // It sets null and doesn't bring back earlier prefs, so two of these must not be nested.
    ~SettingsReduceMotion() override { views::Theme::shared().setA11yPrefs(nullptr); }
    bool reduceMotion() const override { return on; }
};

// A change of pane: the new pane fades in sliding up into place over a still picture
// of the old one, which fades out sliding down; the old pane's controls are gone at
// once; at rest no picture, no effect and no timer are left. Reduced motion keeps
// the fade and drops the slide. The first pane and a click on the shown one move
// nothing.
TEST(SettingsWindowTest, PanesChangeWithAFadeAndASlideThatSettles) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "general");
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    f.settle();
    EXPECT_FALSE(window.switching()) << "the first pane just shows";
    EXPECT_FALSE(window.leavingPane());
    window.panes().select("general");
    EXPECT_FALSE(window.switching()) << "the shown pane's row changes nothing";

    // The passes go from general to "ai" with motion and then from "ai" back to general with
    // reduced motion, so each select is a real change of pane. The prefs live for one pass only.
    for (bool reduce : {false, true}) {
        SettingsReduceMotion prefs(reduce);
        const std::string to = reduce ? "general" : "ai";
        // Nothing settles between this call and the checks, so they see the change at its very
        // start: an opacity below 0.2 and the full shift.
        window.panes().select(to);
        ASSERT_TRUE(window.switching()) << reduce;
        ASSERT_TRUE(window.leavingPane());
        EXPECT_EQ(window.paneWidget()->objectName().toStdString(), "pane-view-" + to);
        EXPECT_LT(window.paneOpacity(), 0.2) << "the new pane fades in";
        EXPECT_TRUE(window.paneWidget()->graphicsEffect());
        const QWidget* area = window.paneWidget()->parentWidget();
        EXPECT_EQ(window.paneWidget()->y(), reduce ? 0 : int(SettingsWindow::paneShift))
            << "it starts 6 points low (level with reduced motion)";
        EXPECT_EQ(window.leavingPane()->y(), 0);
        EXPECT_FALSE(window.leavingPane()->findChild<QAbstractButton*>()) << "a picture, no controls";
        int panes = 0;
        // Only direct children of the area are counted, because panes and the picture sit side by
        // side there. With the picture left out, exactly one visible child must remain, the new
        // pane.
        for (QWidget* w : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w != window.leavingPane() && w->isVisibleTo(&window)) ++panes;
        EXPECT_EQ(panes, 1) << "the old pane went at once";
        // Searches the whole window, hidden widgets included, so a leftover second copy of the new
        // pane would be found.
        EXPECT_EQ(window.findChildren<QWidget*>("pane-view-" + QString::fromStdString(to)).size(), 1u);
        window.finishSwitch();
        EXPECT_FALSE(window.switching());
        EXPECT_FALSE(window.leavingPane());
        // The slide moves the pane within its area. At rest it must fill the area exactly, with
        // nothing left of the offset.
        EXPECT_EQ(window.paneWidget()->geometry(), area->rect());
        EXPECT_DOUBLE_EQ(window.paneOpacity(), 1.0);
        EXPECT_FALSE(window.paneWidget()->graphicsEffect()) << "nothing is copied at rest";
    }
}

// At a first start the palette's one-time popover stands over the settings window: the
// demo comes only once the palette has gone.
TEST(SettingsWindowTest, TheCatDemoWaitsForThePalette) {
    SettingsFixture f(1);
    f.checklistDone = true;
    // The palette counts as open before the window exists, as it does at a first start.
    f.program.palette.set(true);
    SettingsWindow window(f.context, "general");
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    f.settle();
    QAbstractButton* on = nullptr;
    for (QAbstractButton* b : window.paneWidget()->findChildren<QAbstractButton*>())
        if (b->text() == "turn it on" && b->isVisibleTo(&window)) on = b;
    ASSERT_NE(on, nullptr);
    on->click();
    f.settle();
    f.clock.advance(DriveSwitch::watchInterval);
    f.settle();
    // Searches anew on each call, because the demo sheet may be made only when it is offered.
    auto demoShown = [&] {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (dynamic_cast<views::CatDemoSheet*>(w) && w->isVisible()) return true;
        return false;
    };
    EXPECT_FALSE(demoShown()) << "not over the palette";
    EXPECT_FALSE(f.context.defaults.boolean("demoOffered"));
    // The clock isn't moved again after this, so the demo must follow from the palette closing and
    // not from another look by the drive's watch.
    f.program.palette.set(false);
    f.settle();
    EXPECT_TRUE(demoShown()) << "once the palette has gone";
    EXPECT_TRUE(f.context.defaults.boolean("demoOffered"));
}

// Follows one window through several visits. An unknown id falls back to general, and leaving a
// pane and returning discards what its buttons had come to show.
TEST(SettingsWindowTest, PanesStartAfreshOnEveryVisitAndUnknownIdsShowGeneral) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "nowhere");
    f.settle();
    EXPECT_EQ(window.paneWidget()->objectName(), "pane-view-general");

    window.panes().select("ai");
    f.settle();
    auto* copy = window.paneWidget()->findChild<QAbstractButton*>("copy-codex");
    ASSERT_NE(copy, nullptr);
    copy->click();
    // Read straight after the click: the button changes its text without waiting for the event
    // loop.
    EXPECT_EQ(copy->text(), "copied");
    EXPECT_EQ(f.copied, std::vector<std::string>{"codex mcp add tarveldrive -- '/usr/lib/tarveldrive/tarveldrive-mcp'"});
    auto* claude = window.paneWidget()->findChild<QAbstractButton*>("mcp-claude desktop");
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(claude->text(), "connected");
    EXPECT_FALSE(claude->isEnabled());

    // Selecting another pane and returning is what rebuilds "ai". The old copy pointer belongs to
    // the discarded pane, so the button is looked up again before it is used.
    window.panes().select("help");
    window.panes().select("ai");
    f.settle();
    copy = window.paneWidget()->findChild<QAbstractButton*>("copy-codex");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "copy") << "the copied mark goes with the old pane";

    // A request from outside switches the window and is cleared.
    SettingsNav::shared().requested.set("storage");
    f.settle();
    EXPECT_EQ(window.paneWidget()->objectName(), "pane-view-storage");
    // SettingsNav is shared, so a request left in place would still be there for the next window.
    EXPECT_EQ(SettingsNav::shared().requested.get(), std::nullopt);
}

// Covers both ways the storage pane acts: the slider writes the limit and posts a notice, and the
// clear button posts another and has the figures read again.
TEST(SettingsWindowTest, TheStoragePaneWritesTheLimitAndClearsTheCaches) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "storage");
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    f.settle();
    auto* slider = window.paneWidget()->findChild<QSlider*>("cache-slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 10);
    slider->setValue(11);
    // One slider step is a decimal gigabyte, so 11 becomes 11 × 1,000,000,000 bytes.
    EXPECT_EQ(f.settings.cacheCapBytes(), 11'000'000'000);
    // The whole list is compared, so one move of the slider must post exactly one notice.
    EXPECT_EQ(f.notices.posts, std::vector<std::string>{Notices::kSignal});
    EXPECT_TRUE(shows(window.paneWidget(), "1.23 GB in use"));
    // The drive's figures above the limit, read when the pane appears.
    auto* tickets = dynamic_cast<views::StatTickets*>(window.paneWidget()->findChild<QWidget*>("storage-tickets"));
    ASSERT_NE(tickets, nullptr);
    // The shown text may still be on its way to its final value, so the motion is ended before the
    // figures are read.
    tickets->finishMotion();
    EXPECT_EQ(tickets->card(0).shownText(), "4.2 GB");
    EXPECT_EQ(tickets->card(1).shownText(), "1284");
    EXPECT_EQ(tickets->card(2).shownText(), "1.23 GB");
    auto* clear = window.paneWidget()->findChild<QAbstractButton*>("clear-cache");
    ASSERT_NE(clear, nullptr);
    // Emptied: the figures are read again.
    f.stats.cache = 0;
    // The fixture's cache figure is already 0 here, while the pane still shows the 1.23 GB it read
    // earlier. The "0 KB" below can therefore only come from a reading made after the click.
    clear->click();
    f.settle();
    EXPECT_EQ(f.notices.posts.back(), Notices::kClearCache);
    tickets->finishMotion();
    EXPECT_EQ(tickets->card(2).shownText(), "0 KB");
    EXPECT_TRUE(shows(window.paneWidget(), "in use"));
}

// One agent's folder exists and the other's doesn't, so one click writes a configuration and the
// other fails with an alert. The home is inside the fixture's own directory, which keeps the test
// away from the user's real configurations.
TEST(SettingsWindowTest, TheAgentsInstallButtonsWriteTheirConfigurationOrSayWhyNot) {
    SettingsFixture f(1);
    const std::filesystem::path home = f.dir.path() / "home";
    std::filesystem::create_directories(home / ".config/Claude");  // Cursor was never opened
    f.side.agentsHome = home;
    SettingsWindow window(f.context, "ai");
    f.settle();
    auto* claude = window.paneWidget()->findChild<QAbstractButton*>("mcp-claude desktop");
    auto* cursor = window.paneWidget()->findChild<QAbstractButton*>("mcp-cursor");
    ASSERT_TRUE(claude && cursor);
    EXPECT_EQ(claude->text(), "connect");
    claude->click();
    EXPECT_EQ(claude->text(), "connected");
    EXPECT_FALSE(claude->isEnabled());
    // Asks the installer about the folder itself, so a button that only changed its text would
    // fail here.
    EXPECT_TRUE(MCPInstaller::isInstalled(MCPInstaller::Target::claudeDesktop, home));

    cursor->click();
    // After a failure the button keeps its text and stays enabled, so the user can try again, and
    // exactly one alert is raised.
    EXPECT_EQ(cursor->text(), "connect");
    EXPECT_TRUE(cursor->isEnabled());
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], "couldn't connect cursor: " + (home / ".cursor").string() +
                               " doesn't exist; open Claude or Cursor once, then try again.");

    // The next visit reads the configurations again.
    window.panes().select("help");
    window.panes().select("ai");
    f.settle();
    // The pane was rebuilt, so this is a new button. It can say "connected" only by finding what
    // the earlier click wrote.
    claude = window.paneWidget()->findChild<QAbstractButton*>("mcp-claude desktop");
    EXPECT_EQ(claude->text(), "connected");
}

// Escape skips the demo and Return takes the tour; both close the sheet. The window is shown
// normally here, because the keys are sent once the sheet is the active window.
TEST(SettingsWindowTest, TheCatDemoSheetsKeys) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "general");
    window.show();
    for (const bool escape : {true, false}) {
        // Both rounds share one fixture, so its records are emptied first; otherwise the second
        // round would also see the first one's entries.
        f.events.clear();
        f.program.calls.clear();
        f.desktop.sounds.clear();
        testing::FakeDesktop& desktop = f.desktop;
        views::CatDemoSheet sheet(f.context.services, f.context.program, &window);
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        // Making the sheet must stay silent: the sound belongs to showing it.
        EXPECT_TRUE(desktop.sounds.empty());
        sheet.show();
        EXPECT_EQ(desktop.sounds, std::vector<std::string>{"meow"}) << "it meows as it comes on screen";
        // The settings window's backdrop behind the whole card, its petals over it.
        views::SettingsBackdrop* backdrop = nullptr;
        views::Petals* petals = nullptr;
        for (QWidget* w : sheet.findChildren<QWidget*>()) {
            if (auto* b = dynamic_cast<views::SettingsBackdrop*>(w)) backdrop = b;
            if (auto* p = dynamic_cast<views::Petals*>(w)) petals = p;
        }
        ASSERT_TRUE(backdrop && petals);
        EXPECT_EQ(backdrop->geometry(), sheet.rect());
        EXPECT_EQ(petals->geometry(), sheet.rect());
        // The petals cover the whole sheet, so without this attribute they would take the clicks
        // meant for the controls beneath them.
        EXPECT_TRUE(petals->testAttribute(Qt::WA_TransparentForMouseEvents));
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        tarvel::testing::saveScreenshot(sheet, "settings-cat-demo");
        QTest::keyClick(&sheet, escape ? Qt::Key_Escape : Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(testing::demoLog(f), escape ? testing::kSkipped : testing::kToured);
        EXPECT_FALSE(sheet.isVisible());
        // Still the one sound from showing the sheet: neither the key nor the closing adds
        // another.
        EXPECT_EQ(desktop.sounds.size(), 1u);
    }
}

// The bubble as a person sees it, in each appearance: the card (its fill and hairline
// edge) beside the cat, the tail pointing at the cat, the shadow under the card. The
// petals are kept out of the picture: they drift over any pixel sooner or later.
TEST(SettingsWindowTest, TheCatDemosBubbleIsACardWithATailAndAShadow) {
    SettingsFixture f(1);
    // Shared by the two lambdas: the builder sets it and the check reads it, so a sheet must be
    // built before its picture is checked.
    QWidget* sheet = nullptr;
    auto check = [&](const QImage& image, Appearance appearance) {
        SCOPED_TRACE(tarvel::testing::appearanceName(appearance));
        QWidget* bubble = sheet->findChild<QWidget*>("demo-bubble");
        QWidget* cat = sheet->findChild<QWidget*>("demo-cat");
        views::SettingsBackdrop* backdrop = nullptr;
        for (QWidget* w : sheet->findChildren<QWidget*>())
            if (auto* b = dynamic_cast<views::SettingsBackdrop*>(w)) backdrop = b;
        ASSERT_TRUE(bubble && cat && backdrop);
        // The backdrop drawn by itself, without bubble or cat, is the reference for the tail and
        // shadow checks. It fills the sheet, so the same point means the same place in both
        // pictures.
        const QImage behind = backdrop->grab().toImage();
        const QRect card = tarvel::testing::areaOf(bubble, sheet);
        const QRect catArea = tarvel::testing::areaOf(cat, sheet);
        // QRect::right() is the last column inside the rectangle, hence the + 1. For example, a
        // cat at x = 0 and 100 wide has right() = 99, and a card starting at 120 gives 120 - 100 =
        // 20.
        EXPECT_EQ(card.left() - (catArea.right() + 1), 20) << "20 points from the cat";
        // Centres are whole numbers, so an odd and an even height can differ by 1 through rounding
        // alone.
        EXPECT_LE(std::abs(card.center().y() - catArea.center().y()), 1) << "centred on the cat";
        EXPECT_TRUE(tarvel::testing::clippedTexts(sheet).isEmpty()) << tarvel::testing::clippedTexts(sheet).join(" | ").toStdString();

        const QColor raised = views::themed(colours::raised);
        const QColor hairline = views::themed(colours::hairline);
        const int midY = card.center().y();
        // The card's padding, clear of the lines and of the rounded corners.
        for (const QPoint at : {QPoint(card.left() + 9, midY), QPoint(card.right() - 9, midY),
                                QPoint(card.center().x(), card.bottom() - 7)})
            EXPECT_TRUE(tarvel::testing::near(image.pixelColor(at), raised, 3))
                << "card at " << at.x() << "," << at.y() << ": " << image.pixelColor(at).name().toStdString();
        // The left edge isn't sampled, because the tail joins the card there at middle height.
        for (const QPoint at : {QPoint(card.center().x(), card.top()), QPoint(card.center().x(), card.bottom()),
                                QPoint(card.right(), midY)})
            EXPECT_TRUE(tarvel::testing::near(image.pixelColor(at), hairline, 4))
                << "edge at " << at.x() << "," << at.y() << ": " << image.pixelColor(at).name().toStdString();
        // The tail: a triangle from the card's edge to a tip 11 points out, at the card's
        // middle height; beside it, the backdrop.
        for (const QPoint at : {QPoint(card.left() - 2, midY), QPoint(card.left() - 8, midY),
                                QPoint(card.left() - 2, midY - 6), QPoint(card.left() - 2, midY + 6)})
            EXPECT_TRUE(tarvel::testing::near(image.pixelColor(at), raised, 3))
                << "tail at " << at.x() << "," << at.y() << ": " << image.pixelColor(at).name().toStdString();
        // The points lie beyond the 11 point tip and above and below the tail. A pixel in the
        // card's colour fails only where the bare backdrop isn't already close to that colour,
        // since there it would prove nothing.
        for (const QPoint at : {QPoint(card.left() - 14, midY), QPoint(card.left() - 4, midY - 9),
                                QPoint(card.left() - 4, midY + 9)})
            EXPECT_FALSE(tarvel::testing::near(image.pixelColor(at), raised, 3) &&
                         !tarvel::testing::near(behind.pixelColor(at), raised, 3))
                << "no tail at " << at.x() << "," << at.y();
        // The shadow falls 12 points down: under the card the backdrop is darker than
        // without it, above the card it is barely touched. A night backdrop is too dark to
        // darken measurably.
        if (appearance == Appearance::light) {
            const QPoint under(card.center().x(), card.bottom() + 10);
            // The shadow must take off at least 3 steps of lightness: where the bare backdrop has
            // 240, the picture may have at most 237.
            EXPECT_LE(image.pixelColor(under).lightness() + 3, behind.pixelColor(under).lightness()) << "shadow";
            const QPoint over(card.center().x(), card.top() - 10);
            EXPECT_LT(image.pixelColor(under).lightness(), image.pixelColor(over).lightness());
        }
    };
    tarvel::testing::renderBothAppearances(
        "settings-cat-demo-bubble",
        [&] {
            sheet = new views::CatDemoSheet(f.context.services, f.context.program, nullptr);
            // Hidden while the sheet is being built, before any picture is taken, so no petal can
            // cover a sampled pixel.
            for (QWidget* w : sheet->findChildren<QWidget*>())
                if (dynamic_cast<views::Petals*>(w)) w->hide();
            return sheet;
        },
        check);
}

views::CatDemoSheet* shownDemo() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* sheet = dynamic_cast<views::CatDemoSheet*>(w); sheet && sheet->isVisible()) return sheet;
    return nullptr;
}


}  // namespace
}  // namespace tarvel::app

namespace tarvel::app {
namespace {

// The text must match exactly, unlike in shows(). Returns the first visible match, or null, which
// the callers check before they click.
QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

// The one button of the row whose title starts with `title`.
QAbstractButton* rowButton(QWidget* root, const QString& title) {
    // Climbs from the label towards root and stops at the first ancestor that holds exactly one
    // button. An ancestor's buttons include those of its children, so once a level has two, no
    // higher one can match, and the search goes on with the next label. Root itself is never
    // tried.
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->text().startsWith(title)) continue;
        for (QWidget* row = l->parentWidget(); row && row != root; row = row->parentWidget())
            if (auto buttons = row->findChildren<QAbstractButton*>(); buttons.size() == 1) return buttons.front();
    }
    return nullptr;
}

// What only the program can do is asked of it: the tour, a lesson, the theme and the
// search key, each from its control.
TEST(SettingsWindowTest, TheControlsReachTheProgram) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "help");
    f.settle();
    QAbstractButton* replay = buttonNamed(window.paneWidget(), "replay");
    ASSERT_NE(replay, nullptr);
    replay->click();
    QAbstractButton* start = buttonNamed(window.paneWidget(), "start");
    ASSERT_NE(start, nullptr);
    start->click();

    window.panes().select("general");
    f.settle();
    auto* night = window.paneWidget()->findChild<QAbstractButton*>("theme-night");
    ASSERT_NE(night, nullptr);
    EXPECT_FALSE(night->isChecked());
    night->click();
    QAbstractButton* searchKey = rowButton(window.paneWidget(), "also open with");
    ASSERT_NE(searchKey, nullptr);
    // Two clicks on the same button, so the record must show the key turned on and then off again.
    searchKey->click();
    searchKey->click();
    // The whole list is compared in order, so a control that calls the program twice, or not at
    // all, fails as well.
    EXPECT_EQ(f.program.calls, (std::vector<std::string>{"replayTour", "lesson basics", "theme night",
                                                        "searchHotkey on", "searchHotkey off"}));
    EXPECT_EQ(f.events.front().first, "feature_used");

    // Leaving and returning rebuilds the general pane, so the check below tests what a new picker
    // reads and not the mark the click left on the old button.
    window.panes().select("help");
    window.panes().select("general");
    f.settle();
    night = window.paneWidget()->findChild<QAbstractButton*>("theme-night");
    ASSERT_NE(night, nullptr);
    EXPECT_TRUE(night->isChecked()) << "the picker reads the theme from the program";
}

}  // namespace
}  // namespace tarvel::app
