/*
 * Puts the onboarding pages in a layout without margins, sized from the primary screen, and shows
 * them full-screen as soon as the window is constructed.
 */
#include "Tarveldrive/Views/Onboarding/OnboardingWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tarvel::app::views {

OnboardingWindow::OnboardingWindow(OnboardingFlow& flow, bool takeFocus)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), view_(new OnboardingView(flow)) {
    setWindowTitle(QStringLiteral("tarvel drive"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    const QScreen* primary = QGuiApplication::primaryScreen();
    setGeometry(primary ? primary->geometry() : QRect(0, 0, 1440, 900));
    // Set before the window is shown, because Qt reads this attribute while showing.
    if (!takeFocus) setAttribute(Qt::WA_ShowWithoutActivating);
    showFullScreen();
    if (takeFocus) {
        raise();
        activateWindow();
        view_->setFocus();
    }
}

}  // namespace tarvel::app::views
