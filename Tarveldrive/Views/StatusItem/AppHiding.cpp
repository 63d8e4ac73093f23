#include "Tarveldrive/Views/StatusItem/AppHiding.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tarvel::app::views {

namespace {

bool gHidden = false;

// Ends the hiding at the first window the user is shown again.
class ShownWatch final : public QObject {
public:
    // A new application starts shown.
    ~ShownWatch() override { gHidden = false; }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (gHidden && event->type() == QEvent::Show) {
            auto* w = qobject_cast<QWidget*>(object);
            if (w && w->isWindow() && !w->inherits("QSystemTrayIconSys")) {
                const Qt::WindowType type = w->windowType();
                if (type != Qt::ToolTip && type != Qt::Popup) gHidden = false;
            }
        }
        return false;
    }
};

}  // namespace

void AppHiding::hideAll() {
    static QPointer<ShownWatch> watch;
    if (!watch) {
        watch = new ShownWatch;
        watch->setParent(qApp);
        qApp->installEventFilter(watch);
    }
    gHidden = true;
    // The windows only: the tray icon is a top-level widget of its own on X, and
    // hiding it would leave no way back.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->inherits("QSystemTrayIconSys")) w->hide();
}

bool AppHiding::hidden() { return gHidden; }

}  // namespace tarvel::app::views
