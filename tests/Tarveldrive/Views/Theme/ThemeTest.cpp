/*
 * Checks how the applied choice and the desktop's preference decide colours and the tray icon's
 * panel, and that font loading and cached painting cope with their edge cases. Theme::shared() is
 * one object for the whole process, so a choice or preference set in one test is still there in
 * the next. Tests that depend on it therefore set what they need first, and several put a neutral
 * value back at the end.
 */
#include "Tarveldrive/Views/Theme/CachedLayer.h"
#include "Tarveldrive/Views/Theme/DesktopScheme.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include "support/TempHome.h"

#include <QApplication>
#include <QFontInfo>
#include <gtest/gtest.h>

#include <fstream>

using namespace tarvel::app;
using namespace tarvel::app::views;

TEST(ThemeTest, ColoursFollowTheAppliedChoiceAndTheDesktopPreference) {
    Theme& theme = Theme::shared();
    theme.apply(AppearanceChoice::night);
    EXPECT_EQ(theme.colour(colours::ink), QColor(0xF2, 0xF2, 0xEE));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0, 0, 0));
    // The night choice is still forced at this point; the preference only shows once the system
    // choice is applied on the next line.
    theme.setSystemDark(false);
    theme.apply(AppearanceChoice::system);
    EXPECT_EQ(theme.appearance(), Appearance::light);
    // Under the system choice a new preference takes effect at once, without another apply.
    theme.setSystemDark(true);
    EXPECT_EQ(theme.appearance(), Appearance::night);
    // A forced light choice wins over a dark desktop.
    theme.apply(AppearanceChoice::light);
    const QColor half = theme.colour(colours::ink, 0.5);
    // rgb() carries alpha in its top byte, so the mask leaves only the colour, which half opacity
    // must not alter.
    EXPECT_EQ(half.rgb() & 0xFFFFFF, 0x161714u);
    EXPECT_NEAR(half.alphaF(), 0.5, 0.01);
    theme.setSystemDark(std::nullopt);
}

TEST(ThemeTest, TheTrayIconIsDrawnForTheDesktopsPanelsAndLightWithoutAScheme) {
    Theme& theme = Theme::shared();
    theme.apply(AppearanceChoice::light);
    theme.setSystemDark(std::nullopt);
    EXPECT_EQ(theme.trayPanel(), Appearance::night) << "no scheme known: a dark panel";
    int changes = 0;
    auto connection = QObject::connect(&theme, &Theme::changed, [&] { ++changes; });
    theme.setSystemDark(false);
    EXPECT_EQ(theme.trayPanel(), Appearance::light);
    EXPECT_EQ(theme.appearance(), Appearance::light);
    // The signal must fire although appearance() stays light, because trayPanel() went from night
    // to light.
    EXPECT_EQ(changes, 1) << "the windows stay light, the icon is redrawn";
    theme.setSystemDark(true);
    EXPECT_EQ(theme.trayPanel(), Appearance::night);
    EXPECT_EQ(changes, 2);
    // The lambda holds a reference to the local counter, while the theme lives on after this test.
    QObject::disconnect(connection);
    theme.setSystemDark(std::nullopt);
}

TEST(ThemeTest, FollowingTheSettingAppliesItNowAndOnEveryChange) {
    tarvel::testing::TempDir dir;
    tarvel::DefaultsSuite own(dir.path(), "tarveldrive-app");
    tarvel::DefaultsSuite shared(dir.path(), "tarveldrive");
    shared.set("theme", "dark");
    ThemeSetting setting(&own, &shared);
    Theme::shared().follow(setting);
    EXPECT_EQ(Theme::shared().appearance(), Appearance::night);
    // Nothing is applied by hand here: the change has to travel from the setting to the theme that
    // follows it.
    setting.setTheme("light");
    EXPECT_EQ(Theme::shared().appearance(), Appearance::light);
}

TEST(ThemeTest, ThePortalNumbersMeanDarkLightOrNoPreference) {
    EXPECT_EQ(DesktopScheme::darkFrom(1), std::optional<bool>(true));
    EXPECT_EQ(DesktopScheme::darkFrom(2), std::optional<bool>(false));
    EXPECT_EQ(DesktopScheme::darkFrom(0), std::nullopt);
    // A number outside 0 to 2 counts as no preference, not as an error.
    EXPECT_EQ(DesktopScheme::darkFrom(9), std::nullopt);
}

// The return value must be 0 for an empty folder, a missing one and a file that is no font.
TEST(ThemeTest, FontsRegisterFromAFolderAndNoFontFilesIsNoError) {
    tarvel::testing::TempDir dir;
    EXPECT_EQ(registerFonts(dir.path()), 0);
    EXPECT_EQ(registerFonts(dir.path() / "missing"), 0);
    std::ofstream(dir.path() / "broken.ttf") << "not a font";
    EXPECT_EQ(registerFonts(dir.path()), 0);
    // The text font always resolves to some family at the asked size.
    const QFont font = textFont(13, QFont::DemiBold);
    EXPECT_GT(QFontInfo(font).pixelSize(), 10);
}

TEST(ThemeTest, ACachedLayerIsPaintedOncePerAppearanceAndPixelRatio) {
    Theme::shared().apply(AppearanceChoice::light);
    // A square of ink at (10, 10) in a layer covering (5, 5)–(25, 25).
    CachedLayer layer(QRectF(5, 5, 20, 20), [](QPainter& p) { p.fillRect(QRectF(10, 10, 10, 10), themed(colours::ink)); });
    auto drawn = [&](double ratio) {
        // At ratio 2 the image is 60 by 60 device pixels but still 30 by 30 in painter
        // coordinates, so the layer lands in the same place.
        QImage image(QSize(30, 30) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QPainter p(&image);
        layer.draw(p, ratio);
        p.end();
        return image;
    };
    QImage image = drawn(1);
    EXPECT_EQ(image.pixelColor(15, 15), themed(colours::ink)) << "where it was painted";
    // (7, 7) lies inside the layer, which starts at (5, 5), but outside the square, which starts
    // at (10, 10).
    EXPECT_EQ(image.pixelColor(7, 7), QColor(Qt::white)) << "the layer's clear part lets the page through";
    drawn(1);
    EXPECT_EQ(layer.paints(), 1) << "copied, not painted again";

    Theme::shared().apply(AppearanceChoice::night);
    image = drawn(1);
    EXPECT_EQ(layer.paints(), 2);
    EXPECT_EQ(image.pixelColor(15, 15), themed(colours::ink)) << "the night colour";

    image = drawn(2);
    EXPECT_EQ(layer.paints(), 3) << "a sharper screen";
    // pixelColor counts device pixels: at ratio 2 the square spans 20 to 40, so 39 is still ink
    // and 41 is already page.
    EXPECT_EQ(image.pixelColor(39, 39), themed(colours::ink)) << "device pixels of the square's corner";
    EXPECT_EQ(image.pixelColor(41, 41), QColor(Qt::white));
    Theme::shared().apply(AppearanceChoice::light);
}
