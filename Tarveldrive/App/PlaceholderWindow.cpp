#include "Tarveldrive/App/PlaceholderWindow.h"

#include <QAction>
#include <QLabel>
#include <QVBoxLayout>

namespace tarvel::app {

PlaceholderWindow::PlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("tarvel drive settings"));
    resize(720, 500);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("tarvel drive is running."), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);

    auto addAction = [this](const QString& title, const QKeySequence& keys, auto slot) {
        auto* action = new QAction(title, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        connect(action, &QAction::triggered, this, slot);
        QWidget::addAction(action);
        return action;
    };
    addAction(QStringLiteral("settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { Q_EMIT settingsRequested(); });
    addAction(QStringLiteral("hide tarvel drive"), QKeySequence(Qt::CTRL | Qt::Key_H), [this] { hide(); });
    addAction(QStringLiteral("quit tarvel drive"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { Q_EMIT quitRequested(); });
}

void PlaceholderWindow::bringForward() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

}  // namespace tarvel::app
