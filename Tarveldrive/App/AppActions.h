// The application-wide commands with their Ctrl shortcuts: settings (Ctrl+,), hide
// (Ctrl+H), quit (Ctrl+Q); undo (Ctrl+Z), redo (Ctrl+Shift+Z), cut, copy, paste and
// select all for the focused text field; minimize (Ctrl+M) and close (Ctrl+W) for the
// active window. Every window of the application (and the tray's menu) attaches
// them, so the keys work wherever the application has the focus; a text field that
// takes a key itself (Ctrl+C in a line edit) keeps it.
// Main thread only.
#pragma once

#include <QAction>
#include <QObject>
#include <QWidget>

#include <vector>

namespace tarvel::app {

class AppActions : public QObject {
    Q_OBJECT
public:
    explicit AppActions(QObject* parent = nullptr);

    // Makes the shortcuts work while `window` (or a window it owns) is active.
    void attach(QWidget* window) const;
    const std::vector<QAction*>& actions() const { return actions_; }

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();

private:
    QAction* add(const char* name, const QString& title, const QKeySequence& keys);

    std::vector<QAction*> actions_;
};

}  // namespace tarvel::app
