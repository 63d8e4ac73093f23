#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"

#include <QGuiApplication>
#include <QScreen>

namespace tarvel::app::views {

namespace {
ScreenRect fromQt(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }
}  // namespace

std::vector<Screen> QtWindowSystem::screens() const {
    std::vector<Screen> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) list.push_back({fromQt(primary->geometry()), fromQt(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) list.push_back({fromQt(screen->geometry()), fromQt(screen->availableGeometry())});
    }
    return list;
}

}  // namespace tarvel::app::views
