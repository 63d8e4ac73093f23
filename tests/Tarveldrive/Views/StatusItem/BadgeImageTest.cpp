#include "Tarveldrive/Model/StatusItem/BadgeTable.h"
#include "Tarveldrive/Views/StatusItem/BadgeImage.h"

#include "../Gallery.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

using namespace tarvel::app;
using namespace tarvel::app::views;

namespace {

int opaquePixels(const QImage& image, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y).alpha() > 128;
    return n;
}

}  // namespace

TEST(BadgeImageTest, TheBareMarkAndTheBadgeWithItsTransparentRing) {
    const QImage bare = badgeImage(std::nullopt, Appearance::light);
    EXPECT_EQ(bare.size(), QSize(18, 18));
    EXPECT_GT(opaquePixels(bare, bare.rect()), 40);
    // An unknown symbol falls back to the bare mark.
    EXPECT_EQ(badgeImage("no.such.symbol", Appearance::light), bare);

    for (BadgeState state : {BadgeState::syncing, BadgeState::paused, BadgeState::offline, BadgeState::waiting,
                             BadgeState::error}) {
        const auto symbol = badgeLook(state).symbol;
        ASSERT_TRUE(symbol && badgeHasSymbol(*symbol));
        const QImage image = badgeImage(symbol, Appearance::light);
        EXPECT_EQ(image.size(), QSize(22, 18));
        // The ring between the symbol (radius 4.5 about its box's centre) and 1.5
        // points around it is clear: probe the pixels whose centres lie in it.
        const QPointF centre(22 - 9 - 0.5 + 4.5, 18 - 9 - 0.5 + 4.5);
        int probed = 0;
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 22; ++x) {
                const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
                if (d < 5.2 || d > 5.6) continue;
                ++probed;
                EXPECT_LT(image.pixelColor(x, y).alpha(), 90) << int(state) << " at " << x << "," << y;
            }
        }
        EXPECT_GE(probed, 4);
        EXPECT_GT(opaquePixels(image, QRect(13, 9, 9, 9)), 3) << int(state);  // the symbol itself
    }
    // The mark's ink follows the panel: dark on light panels, light on dark ones.
    auto inkOf = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y);
        return QColor();
    };
    EXPECT_LT(inkOf(badgeImage(std::nullopt, Appearance::light)).lightness(), 60);
    EXPECT_GT(inkOf(badgeImage(std::nullopt, Appearance::night)).lightness(), 200);
}

TEST(BadgeImageTest, ScreenshotsOfEveryBadge) {
    for (Appearance panel : {Appearance::light, Appearance::night}) {
        // Every state and frame, eight times larger, on a panel-coloured strip.
        std::vector<std::optional<std::string_view>> symbols{std::nullopt};
        for (auto frame : syncingFrames) symbols.push_back(frame);
        for (BadgeState s : {BadgeState::paused, BadgeState::offline, BadgeState::waiting, BadgeState::error})
            symbols.push_back(badgeLook(s).symbol);
        const QColor background = panel == Appearance::night ? QColor(0x20, 0x20, 0x20) : QColor(0xEE, 0xEE, 0xEE);
        QImage strip(int(symbols.size()) * 200, 160, QImage::Format_ARGB32);
        strip.fill(background);
        QPainter p(&strip);
        std::vector<QImage> drawn;
        for (size_t i = 0; i < symbols.size(); ++i) {
            QImage big = badgeImage(symbols[i], panel, 8);
            big.setDevicePixelRatio(1);
            p.drawImage(QPointF(double(i) * 200 + 12, 8), big);
            drawn.push_back(big);
        }
        p.end();
        // Each badge stands out from the panel, and no two symbols look alike.
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_GE(tarvel::testing::pixelsUnlike(strip, QRect(int(i) * 200, 0, 200, 160), background), 400)
                << "badge " << i;
            for (size_t j = 0; j < i; ++j)
                if (symbols[i] != symbols[j]) EXPECT_NE(drawn[i], drawn[j]) << "badges " << j << " and " << i;
        }
        tarvel::testing::saveScreenshot(strip, std::string("tray-badges-") + tarvel::testing::appearanceName(panel));
    }
}
