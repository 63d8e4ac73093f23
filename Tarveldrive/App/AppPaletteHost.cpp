#include "Tarveldrive/App/AppPaletteHost.h"

#include "CloudAccess/TDConfig.h"
#include "Tarveldrive/App/QtPrompts.h"
#include "Tarveldrive/Desktop/X11/X11Activation.h"
#include "Tarveldrive/Model/Actions/DropTargets.h"
#include "Tarveldrive/Model/Actions/FileAdder.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Palette/Palette.h"
#include "Tarveldrive/Model/Palette/PaletteMotion.h"
#include "Tarveldrive/Model/Palette/PalettePlacement.h"
#include "Tarveldrive/Views/Controls/Tween.h"
#include "Tarveldrive/Model/Palette/PillController.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/Controls/AddFilesChooser.h"
#include "Tarveldrive/Views/Palette/PaletteView.h"
#include "Tarveldrive/Views/Pill/PillView.h"
#include "Tarveldrive/Views/StatusItem/FloatingPanel.h"
#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QLineEdit>

#include <cmath>
#include <utility>

namespace tarvel::app {

namespace {

constexpr double kPanelRadius = 22;

std::optional<ScreenRect> rectOf(const std::optional<Anchor>& anchor) {
    if (!anchor) return std::nullopt;
    return ScreenRect{double(anchor->x), double(anchor->y), double(anchor->width), double(anchor->height)};
}

}  // namespace

AppPaletteHost::AppPaletteHost(AppModel& model, Ui& ui, AppActions& actions, PaletteProgram& program)
    : model_(model),
      ui_(ui),
      actions_(actions),
      program_(program),
      desktop_(program.sounds()),
      opener_(model, desktop_, *this),
      shares_(model, desktop_, *this),
      cancel_(model),
      stats_(model.background()) {}

AppPaletteHost::~AppPaletteHost() { dropPanels(); }

void AppPaletteHost::dropPanels() {
    // A panel closing as it goes deactivates it: nothing is forwarded from here on.
    palette_ = nullptr;
    pill_ = nullptr;
    if (palettePanel_) palettePanel_->removeEventFilter(this);
    delete palettePanel_;
    delete pillPanel_;
    delete quittingPanel_;
    palettePanel_ = pillPanel_ = quittingPanel_ = nullptr;
}

void AppPaletteHost::attach(Palette& palette, PillController& pill) {
    palette_ = &palette;
    pill_ = &pill;
}

// ---- What the palette reads

bool AppPaletteHost::isMounted() { return model_.driveMounted(); }

bool AppPaletteHost::showInDock() { return model_.defaults().boolean("showInDock", true); }

std::vector<std::string> AppPaletteHost::addFromClouds() {
    static const TDConfig config = TDConfig::fromMainBundle();
    std::vector<std::string> keys;
    for (const auto& cloud : model_.connectedClouds())
        if (AddFrom::offers(cloud->id(), true, config.googlePickerClientID, config.dropboxFullAppKey))
            keys.push_back(cloud->key());
    return keys;
}

std::vector<RecentFolder> AppPaletteHost::folderRows() { return DropTargets::folderRows(model_); }

std::vector<LessonOffer> AppPaletteHost::lessons() { return program_.lessons(); }

bool AppPaletteHost::reconnectRunning() { return !model_.connecting->empty(); }

Task<bool> AppPaletteHost::encryptionLocked() { return program_.encryptionLocked(); }

void AppPaletteHost::loadStats(std::function<void(DriveStats)> done) { stats_.load(model_, std::move(done)); }

// ---- Panels

void AppPaletteHost::showPalette(std::optional<Anchor> anchor) {
    if (!palette_) return;
    if (!palettePanel_) {
        palettePanel_ = new views::FloatingPanel(true, false, kPanelRadius);
        palettePanel_->setObjectName(QStringLiteral("palette"));
        palettePanel_->setWindowTitle(QStringLiteral("tarvel drive palette"));
        palettePanel_->setContent(new views::PaletteView(model_, *palette_));
        palettePanel_->installEventFilter(this);
        actions_.attach(palettePanel_);
    }
    const ScreenRect frame = paletteFrame(rectOf(anchor), views::QtWindowSystem().screens());
    palettePanel_->setGeometry(int(std::lround(frame.x)), int(std::lround(frame.y)), int(frame.width),
                               int(frame.height));
    // The panel fades in, where a compositor draws window opacity (the one place that
    // depends on it: without one the panel simply shows, and goes at once).
    fading_ = program_.compositing();
    fadingOut_ = false;
    if (fading_) {
        if (!palettePanel_->isVisible()) palettePanel_->setWindowOpacity(0);
        fadeTo(1, kPaletteFadeIn);
    }
    palettePanel_->present();
    if (const auto time = std::exchange(keyPressTime_, std::nullopt)) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            activateX11Window(x11->connection(), uint32_t(palettePanel_->winId()), *time);
    }
    if (auto* view = static_cast<views::PaletteView*>(palettePanel_->content())) view->searchField()->setFocus();
}

void AppPaletteHost::hidePalette(bool) {
    // Nothing to hand back on this desktop: once the panel goes, the window manager
    // gives the keyboard to the window that had it.
    if (!palettePanel_) return;
    if (fading_ && palettePanel_->isVisible()) {
        fadingOut_ = true;
        fadeTo(0, kPaletteFadeOut);
    } else {
        palettePanel_->hide();
    }
}

void AppPaletteHost::fadeTo(double opacity, double seconds) {
    if (!fade_) {
        fade_ = new views::Tween(this, [this] {
            if (!palettePanel_) return;
            palettePanel_->setWindowOpacity(fade_->value());
            // Faded out (a reopening meanwhile turned the fade around).
            if (fadingOut_ && !fade_->running()) palettePanel_->hide();
        });
    }
    // The toolkit's window fades ease in and out.
    const TimingCurve curve{0.42, 0, 0.58, 1, seconds};
    fade_->animate(opacity, [curve](double s) { return curve.progress(s); }, seconds);
}

bool AppPaletteHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == palettePanel_ && event->type() == QEvent::WindowDeactivate && palette_ &&
        palettePanel_->isVisible()) {
        // A modal dialog the palette opened (the file chooser, an alert) keeps it open.
        const bool modal = QApplication::activeModalWidget() != nullptr;
        if (!modal) appLog().info("the palette lost the keyboard");
        palette_->deactivated(modal);
    }
    return QObject::eventFilter(watched, event);
}

views::FloatingPanel* AppPaletteHost::pillPanel(bool quitting) {
    views::FloatingPanel*& panel = quitting ? quittingPanel_ : pillPanel_;
    if (!panel && pill_) {
        panel = new views::FloatingPanel(false, false, views::PillView::kHeight / 2.0);
        panel->setObjectName(quitting ? QStringLiteral("quitting pill") : QStringLiteral("upload pill"));
        panel->setWindowTitle(quitting ? QStringLiteral("tarvel drive quitting") : QStringLiteral("tarvel drive uploads"));
        panel->setContent(new views::PillView(model_, *pill_, quitting));
    }
    if (panel) panel->place(rectOf(trayAnchor()), views::PillView::kWidth, views::QtWindowSystem().screens());
    return panel;
}

void AppPaletteHost::showPill(bool visible) {
    if (!visible) {
        if (pillPanel_) pillPanel_->hide();
        return;
    }
    if (auto* panel = pillPanel(false)) panel->present();
}

void AppPaletteHost::showQuittingPill() {
    if (pillPanel_) pillPanel_->hide();
    if (auto* panel = pillPanel(true)) panel->present();
}

std::optional<Anchor> AppPaletteHost::trayAnchor() { return program_.trayAnchor(); }

// ---- Windows and the desktop

void AppPaletteHost::openSettings(const std::string& pane) { ui_.openSettings(pane); }

void AppPaletteHost::showOnboarding() { ui_.showOnboarding(); }

void AppPaletteHost::setShowInDock(bool show) { model_.writableDefaults().set("showInDock", show); }

void AppPaletteHost::startLesson(const std::string& id) { program_.startLesson(id); }

void AppPaletteHost::checkForUpdates() { program_.checkForUpdates(); }

void AppPaletteHost::openUrl(const std::string& url) { desktop_.openUrl(url); }

void AppPaletteHost::copyText(const std::string& text) { desktop_.copyText(text); }

void AppPaletteHost::chooseFilesToAdd() {
    // Modal: the palette stays open under it, and gets the keyboard back after.
    std::vector<std::filesystem::path> items = views::chooseFilesAndFolders(palettePanel_);
    if (items.empty()) return;
    FileAdder(model_, *this).addFiles(std::move(items), std::nullopt, nullptr, "palette");
}

// ---- The model's operations

void AppPaletteHost::openItem(const std::string& driveId, const std::string& name) { opener_.openItem(driveId, name); }

void AppPaletteHost::revealItem(const std::string& driveId) { opener_.revealItem(driveId); }

std::shared_ptr<Cloud> AppPaletteHost::cloudByKey(const std::string& key) const {
    for (const auto& cloud : model_.clouds.get())
        if (cloud->key() == key) return cloud;
    return nullptr;
}

void AppPaletteHost::openDrive(const std::optional<std::string>& cloudKey) {
    opener_.openDrive(cloudKey ? cloudByKey(*cloudKey) : nullptr);
}

void AppPaletteHost::addFrom(const std::string& cloudKey) {
    auto cloud = cloudByKey(cloudKey);
    if (!cloud) return;
    ui_.addFromCloud(model_.cloudFolder(*cloud));
}

void AppPaletteHost::reconnect(const std::string& cloudKey) {
    auto cloud = cloudByKey(cloudKey);
    if (!cloud) return;
    program_.reconnect(cloud->id());
}

void AppPaletteHost::addAccount(CloudProvider provider) { program_.addAccount(provider); }

Task<PaletteHost::CancelAnswer> AppPaletteHost::cancelUpload(Upload upload) {
    const UploadCancel::Single single = cancel_.cancelUpload(upload);
    co_return CancelAnswer{single.requested, single.staged};
}

Task<PaletteHost::CancelWait> AppPaletteHost::cancelAndWait(std::string uploadId) {
    // Awaited into a name first: GCC 12 builds a switch on a co_await into code that
    // traps when the wait resumes.
    const CancelOutcome outcome = co_await cancel_.cancelAndWait(std::move(uploadId));
    switch (outcome) {
        case CancelOutcome::cancelled: co_return CancelWait::gone;
        case CancelOutcome::finished: co_return CancelWait::landed;
        case CancelOutcome::undecided: co_return CancelWait::undecided;
    }
    co_return CancelWait::undecided;
}

Task<PaletteHost::CancelCount> AppPaletteHost::cancelUploads(std::vector<Upload> uploads) {
    const UploadCancel::Request request = cancel_.cancelUploads(uploads);
    co_return CancelCount{int(request.requested), request.staged, int(request.failures)};
}

Task<std::string> AppPaletteHost::shareLink(Item item) { co_return co_await shares_.shareLink(std::move(item)); }

void AppPaletteHost::postSignal() { model_.postNotice("com.tarveldrive.signal"); }

// ---- Quitting and analytics

void AppPaletteHost::terminate() { program_.terminate(); }

void AppPaletteHost::setQuitConfirmed() { program_.setQuitConfirmed(); }

bool AppPaletteHost::runPostponedRelaunch() { return program_.runPostponedRelaunch(); }

bool AppPaletteHost::relaunchWaiting() { return program_.relaunchWaiting(); }

void AppPaletteHost::refreshQuotas() { start(model_.refreshQuotas(false)); }

void AppPaletteHost::track(const std::string& event, const nlohmann::json& properties) {
    model_.track(event, properties);
}

// ---- ActionPrompts

void AppPaletteHost::showError(const std::string& title, const std::string& message) { ui_.alert(title, message); }

void AppPaletteHost::showAlert(const std::string& message) { ui_.alert(message, ""); }

size_t AppPaletteHost::confirm(const Confirmation& question) { return QtPrompts::ask(question, palettePanel_); }

}  // namespace tarvel::app
