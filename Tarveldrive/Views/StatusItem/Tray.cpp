#include "Tarveldrive/Views/StatusItem/Tray.h"

#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"
#include "Tarveldrive/Model/StatusItem/TrayClicks.h"
#include "Tarveldrive/Views/StatusItem/BadgeImage.h"
#include "Tarveldrive/Views/StatusItem/DropPanelView.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>

namespace tarvel::app::views {

namespace {
// A panel's thickness where the host tells no icon size.
constexpr double kPanelThickness = 24;
}  // namespace

Tray::Tray(MainQueue& queue, DropActions& actions, GlobalPointer* pointer, const WindowSystem& windows,
           PaletteToggle* palette, Drive& drive, bool translucent)
    : queue_(queue),
      actions_(actions),
      windows_(windows),
      palette_(palette),
      drive_(drive),
      translucent_(translucent),
      animator_(queue, [this](const BadgeLook& look) { showLook(look); }) {
    QObject::connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A second click soon after the first arrives as a double click.
        TrayClick click = TrayClick::primary;
        switch (reason) {
            case QSystemTrayIcon::Trigger: click = TrayClick::primary; break;
            case QSystemTrayIcon::DoubleClick: click = TrayClick::doubleClick; break;
            case QSystemTrayIcon::Context: click = TrayClick::context; break;
            case QSystemTrayIcon::MiddleClick: click = TrayClick::middle; break;
            case QSystemTrayIcon::Unknown: return;
        }
        if (clickTogglesPalette(click, icon_.contextMenu() != nullptr)) togglePalette();
    });
    QObject::connect(&Theme::shared(), &Theme::changed, this, [this] {
        if (look_) showLook(*look_);
    });
    if (pointer) {
        dragWatch_ = std::make_unique<DragWatch>(queue_, *pointer, windows_, static_cast<DragWatch::Panel&>(*this));
        dragWatch_->start();
    }
    animator_.update(BadgeState::idle);
    icon_.show();
}

Tray::~Tray() {
    dragWatch_.reset();
    delete dropPanel_;
}

bool Tray::anyCloudConnected() const { return drive_.anyCloudConnected(); }

bool Tray::panelVisible() const { return dropPanel_ && dropPanel_->isVisible(); }

void Tray::showPanel(int64_t files, bool onIcon) { showDropPanel(files, onIcon); }

void Tray::hidePanel() { hideDropPanel(); }

std::shared_ptr<Cloud> Tray::cloudForItem(const std::string& itemId) const { return drive_.cloudForItem(itemId); }

void Tray::dropDone() { hideDropPanel(); }

void Tray::dragInside(bool inside) {
    if (dragWatch_) dragWatch_->dragInsidePanel(inside);
}

void Tray::showLook(const BadgeLook& look) {
    look_ = look;
    const Appearance panel = Theme::shared().trayPanel();
    QIcon image;
    for (double scale : {1.0, 2.0}) image.addPixmap(QPixmap::fromImage(badgeImage(look.symbol, panel, scale)));
    icon_.setIcon(image);
    icon_.setToolTip(QString::fromUtf8(look.tooltip.data(), int(look.tooltip.size())));
}

std::optional<ScreenRect> Tray::anchorRect() const {
    const QRect g = icon_.geometry();
    if (const auto icon = placedIcon({double(g.x()), double(g.y()), double(g.width()), double(g.height())})) return icon;
    return lastClick_;
}

void Tray::togglePalette() {
    const QPoint mouse = QCursor::pos();
    const QRect geometry = icon_.geometry();
    const bool placed =
        placedIcon({double(geometry.x()), double(geometry.y()), double(geometry.width()), double(geometry.height())})
            .has_value();
    const double thickness = placed ? geometry.height() : kPanelThickness;
    if (!placed) lastClick_ = ScreenRect{double(mouse.x()), double(mouse.y()), 1, 1};
    if (!palette_) return;
    if (palette_->visible()) {
        palette_->close(true);
        return;
    }
    palette_->open(clickAnchor({double(mouse.x()), double(mouse.y())}, anchorRect(), thickness, windows_.screens()));
}

void Tray::showDropPanel(int64_t count, bool onIcon) {
    if (palette_ && palette_->visible()) palette_->close(false);
    if (!dropPanel_) {
        dropPanel_ = new FloatingPanel(false, translucent_, 22);
        dropPanel_->setWindowTitle(QStringLiteral("tarvel drive drop"));
        dropPanel_->setContent(new DropPanelView(drop_, actions_, static_cast<DropPanelView::Owner&>(*this)));
    }
    drive_.fillDrop(drop_, count, onIcon);
    if (dropPanel_->isVisible()) return;
    drop_.shown.set(false);
    dropPanel_->place(anchorRect(), DropPanelView::width, windows_.screens());
    dropPanel_->present();
    drop_.shown.set(true);
    if (dragWatch_) dragWatch_->panelShown();
}

void Tray::hideDropPanel() {
    if (dragWatch_) dragWatch_->panelHidden();
    if (dropPanel_) dropPanel_->hide();
}

}  // namespace tarvel::app::views
