#include "Tarveldrive/App/PlaceholderWindow.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>

namespace tarvel::app {

PlaceholderWindow::PlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("tarvel drive settings"));
    resize(720, 500);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("tarvel drive is running."), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
}

void PlaceholderWindow::bringForward() {
    // A window minimised here and restored by the window manager stays minimised in
    // the X connection's own record (only the window's state follows the manager), so
    // once hidden it would map iconic again: pass through a state change that reaches
    // the connection before showing it.
    if (!isVisible()) {
        if (QWindow* window = windowHandle()) {
            window->setWindowStates(Qt::WindowMinimized);
            window->setWindowStates(Qt::WindowNoState);
        }
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

}  // namespace tarvel::app
