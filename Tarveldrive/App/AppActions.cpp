#include "Tarveldrive/App/AppActions.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/StatusItem/AppHiding.h"

#include <QApplication>
#include <QMetaObject>

namespace tarvel::app {

namespace {

// Asks the focused widget to run an edit command it has (QLineEdit, QTextEdit, ...).
void toFocus(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

AppActions::AppActions(QObject* parent) : QObject(parent) {
    connect(add("settings", QStringLiteral("settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)), &QAction::triggered,
            this, &AppActions::settingsRequested);
    connect(add("hide", QStringLiteral("hide tarvel drive"), QKeySequence(Qt::CTRL | Qt::Key_H)), &QAction::triggered,
            this, [] { views::AppHiding::hideAll(); });
    connect(add("quit", QStringLiteral("quit tarvel drive"), QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered,
            this, &AppActions::quitRequested);
    struct Edit {
        const char* name;
        const char* title;
        QKeySequence keys;
    } edits[] = {
        {"undo", "undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"redo", "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"cut", "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"copy", "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"paste", "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"selectAll", "select all", QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    for (const Edit& e : edits) {
        const char* slot = e.name;
        connect(add(e.name, QString::fromUtf8(e.title), e.keys), &QAction::triggered, this, [slot] { toFocus(slot); });
    }
    connect(add("minimize", QStringLiteral("minimize"), QKeySequence(Qt::CTRL | Qt::Key_M)), &QAction::triggered, this,
            [] {
                if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
            });
    connect(add("close", QStringLiteral("close"), QKeySequence(Qt::CTRL | Qt::Key_W)), &QAction::triggered, this, [] {
        if (QWidget* w = QApplication::activeWindow()) w->close();
    });
}

QAction* AppActions::add(const char* name, const QString& title, const QKeySequence& keys) {
    auto* action = new QAction(title, this);
    action->setObjectName(QString::fromUtf8(name));
    action->setShortcut(keys);
    action->setShortcutContext(Qt::ApplicationShortcut);
    // Each command's use is logged by name (never with what it acts on).
    connect(action, &QAction::triggered, this, [name] { appLog().info("command {}", pub(std::string(name))); });
    actions_.push_back(action);
    return action;
}

void AppActions::attach(QWidget* window) const {
    for (QAction* action : actions_) window->addAction(action);
}

}  // namespace tarvel::app
