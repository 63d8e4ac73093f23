// The onboarding window on a real X server (run by CTest inside a private Xvfb and
// window manager session): it covers the primary screen and the keys pressed there
// with xdotool move the pages and close it. Skipped outside such a session.
#include "Tarveldrive/Views/Onboarding/OnboardingWindow.h"

#include "../../Model/Onboarding/FlowFakes.h"
#include "support/Eventually.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;

bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

TEST(OnboardingDesktopTest, FullScreenOnThePrimaryScreenAndItsKeys) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs the X session";
    onboarding::FakeFlowSide side;
    const int& closes = side.closes;
    OnboardingFlow flow(side, side, OnboardingFlow::Step::drive, true);
    OnboardingWindow window(flow, true);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return window.isActiveWindow() && window.frameGeometry() == screen;
    })) << "window " << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    EXPECT_TRUE(window.windowState() & Qt::WindowFullScreen);
    const QString id = QString::number(window.winId());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("Right")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("Right")}));
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return flow.step() == OnboardingFlow::Step::open;
    }));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("Escape")}));
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return closes == 1;
    }));
}

}  // namespace
}  // namespace tarvel::testing
