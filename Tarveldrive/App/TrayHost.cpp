#include "Tarveldrive/App/TrayHost.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"

#include <QTimer>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace tarvel::app {

namespace {

bool onX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

}  // namespace

bool TrayHost::hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

TrayHostKind TrayHost::hostKind() {
    if (!hostAvailable()) return TrayHostKind::none;
    // The toolkit docks the icon as a StatusNotifierItem whenever a host registered
    // with the watcher; otherwise in the XEmbed tray.
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus());
    if (watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool())
        return TrayHostKind::statusNotifier;
    return TrayHostKind::xembed;
}

bool TrayHost::compositing() {
    if (!onX11()) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // A compositing manager owns _NET_WM_CM_S<screen> while it runs.
    const std::string name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

TrayHost::TrayHost(AppModel& model, MainQueue& queue, DropActions& drops, const AppActions& commands,
                   TrayProgram& program)
    : model_(model), drops_(drops), program_(program), standIn_(program), palette_(&standIn_) {
    pointer_ = PointerEvents::open();
    if (!pointer_) appLog().info("drags toward the tray icon are not watched (no X server with XInput2 and XFixes)");

    // The tray's menu, only where the host may keep the right click for it: the first
    // group of the application's commands. Elsewhere every click toggles the palette,
    // which carries them all.
    const TrayHostKind host = hostKind();
    for (const char* name : {"settings", "hide", "quit"}) {
        for (QAction* action : commands.actions()) {
            if (action->objectName() != QLatin1String(name)) continue;
            if (std::string(name) == "hide") menu_.addSeparator();
            menu_.addAction(action);
        }
    }

    tray_ = std::make_unique<views::Tray>(queue, drops_, pointer_ ? &pointer_->pointer() : nullptr, windows_, palette_,
                                          static_cast<views::Tray::Drive&>(*this), compositing());
    if (trayMenuWanted(host)) tray_->icon().setContextMenu(&menu_);
    feed_ = std::make_unique<BadgeFeed>(model_, tray_->animator());
    const char* kind = host == TrayHostKind::statusNotifier ? "a StatusNotifierItem host, with a menu"
                       : host == TrayHostKind::xembed       ? "an XEmbed tray"
                                                            : "absent";
    appLog().info("tray icon made (tray host {})", pub(std::string(kind)));
}

bool TrayHost::anyCloudConnected() const { return !model_.connectedClouds().empty(); }

void TrayHost::fillDrop(DropState& state, int64_t count, bool onIcon) {
    state.fill(count, onIcon, drops_.folderRows(), model_.connectedClouds(), model_.defaultConnectedCloud());
}

std::shared_ptr<Cloud> TrayHost::cloudForItem(const std::string& itemId) const { return model_.cloudForItem(itemId); }

TrayHost::~TrayHost() {
    feed_.reset();
    tray_.reset();
}

void TrayHost::setPalette(views::PaletteToggle* palette) {
    palette_ = palette ? palette : &standIn_;
    tray_->setPalette(palette_);
}

void TrayHost::showPopover() {
    popoverPending_ = true;
    showPopoverWithin(popoverWait);
}

void TrayHost::showPopoverWithin(std::chrono::milliseconds left) {
    static constexpr std::chrono::milliseconds kLook{100};
    const auto anchor = anchorRect();
    if (anchor || left <= std::chrono::milliseconds::zero() || !hostAvailable()) {
        popoverPending_ = false;
        palette_->open(anchor);
        return;
    }
    QTimer::singleShot(kLook, this, [this, left] { showPopoverWithin(left - kLook); });
}

void TrayHost::showQuitting() {
    tray_->hideDropPanel();
    program_.showQuittingPill();
}

}  // namespace tarvel::app
