#include "Tarveldrive/App/OnboardingHost.h"

#include "Tarveldrive/App/TrayHost.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/Onboarding/FuseGuideView.h"
#include "Tarveldrive/Views/Onboarding/OnboardingWindow.h"
#include "Tarveldrive/Views/Theme/Theme.h"
#include "Tarveldrive/Views/Theme/WindowShape.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tarvel::app {

namespace {

// Margin between the guide and the edges of the screen's free area.
constexpr int kGuideMargin = 24;

}  // namespace

OnboardingHost::OnboardingHost(AppModel& model, AppActions& actions, OnboardingProgram& program, FuseProbe& probe,
                               MusicPlayer& music)
    : model_(model),
      actions_(actions),
      program_(program),
      probe_(probe),
      theme_(&model.defaults().suite(), &model.settings().defaults()),
      windows_({&model.writableDefaults(), this, &music, this}) {
    theme_.apply = [](AppearanceChoice choice) { views::Theme::shared().apply(choice); };
    FuseGuide::Parts p;
    p.queue = &model.queue();
    p.background = &model.background();
    p.probe = &probe_;
    p.program = this;
    guide_ = std::make_unique<FuseGuide>(std::move(p));
    subscriptions_.push_back(guide_->open.observe([this](bool open) { guideOpenChanged(open); }));
}

OnboardingHost::~OnboardingHost() {
    *alive_ = false;
    panelSubscriptions_.clear();
    subscriptions_.clear();
    guidePanel_.reset();
    delete window_;
}

std::filesystem::path OnboardingHost::mountPoint() { return model_.mountPoint(); }
bool OnboardingHost::wantsAllowOther() { return model_.settings().allowOtherUsers(); }
bool OnboardingHost::isMounted() { return model_.driveMounted(); }
void OnboardingHost::mountDrive() { program_.mountDrive(); }
bool OnboardingHost::mayMount() { return program_.mayMount(); }

void OnboardingHost::track(const std::string& event, const nlohmann::json& properties) {
    model_.track(event, properties);
}

bool OnboardingHost::onboarded() { return model_.onboarded(); }

std::vector<OnboardingFlow::ConnectedCloud> OnboardingHost::connectedClouds() {
    std::vector<OnboardingFlow::ConnectedCloud> out;
    for (const auto& cloud : model_.connectedClouds()) out.push_back({cloud->name.get(), cloud->email.get()});
    return out;
}

void OnboardingHost::setTheme(const std::string& value) { theme_.setTheme(value); }
std::string OnboardingHost::currentTheme() { return theme_.currentTheme(); }

void OnboardingHost::show(std::optional<OnboardingFlow::Step> step) {
    windows_.showOnboarding(step);
    probeThenGuide();
}

void OnboardingHost::probeThenGuide() {
    if (guide_->open.get()) return;
    AppModel& model = model_;
    FuseProbe* probe = &probe_;
    const auto point = model.mountPoint();
    const bool allowOther = model.settings().allowOtherUsers();
    std::weak_ptr<bool> alive = alive_;
    model.background().run([probe, point, allowOther] { return probe->probe(point, allowOther); },
                           [this, alive](Result<FuseReadiness> result) {
                               if (alive.expired() || !*alive.lock() || !result.ok()) return;
                               const FuseReadiness readiness = result.get();
                               if (readiness.ready()) return;
                               appLog().info("this computer isn't ready for the drive: {}",
                                             pub(readiness.firstFailure()->problem));
                               showFuseGuide();
                           });
}

void OnboardingHost::showFuseGuide() {
    guide_->show();
}

void OnboardingHost::guideOpenChanged(bool shown) {
    if (!shown) {
        panelSubscriptions_.clear();
        if (guidePanel_) {
            guidePanel_->hide();
            // Closed from the panel's own button: dropped once that click has returned.
            guidePanel_.release()->deleteLater();
            appLog().info("readiness guide closed");
        }
        return;
    }
    if (guidePanel_) return;
    guidePanel_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                         Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    guidePanel_->setObjectName(QStringLiteral("fuse-guide-panel"));
    guidePanel_->setWindowTitle(QStringLiteral("turn on the drive"));
    views::shapeRounded(guidePanel_.get(), views::FuseGuideView::kRadius, TrayHost::compositing());
    guidePanel_->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(guidePanel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new views::FuseGuideView(*guide_, *this);
    layout->addWidget(view);
    actions_.attach(guidePanel_.get());
    // The panel follows its content as probes add or clear rows.
    panelSubscriptions_.push_back(guide_->steps.observe([this](const auto&) { placeGuidePanel(); }));
    panelSubscriptions_.push_back(guide_->on.observe([this](bool) { placeGuidePanel(); }));
    placeGuidePanel();
    keepGuideAbove();
    guidePanel_->show();
    guidePanel_->raise();
    appLog().info("readiness guide shown");
}

void OnboardingHost::copy(const std::string& command) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(command));
}

void OnboardingHost::back() {
    if (open()) windows_.bringWindowsFront();
    else program_.openSettings(std::nullopt);
}

void OnboardingHost::keepGuideAbove() {
    if (!guidePanel_) return;
    // Window managers raise a full-screen window that has the focus over every
    // "stays on top" window; one that belongs to it (transient for it) stays above.
    guidePanel_->winId();
    if (QWindow* panel = guidePanel_->windowHandle())
        panel->setTransientParent(window_ ? window_->windowHandle() : nullptr);
    if (guidePanel_->isVisible()) guidePanel_->raise();
}

void OnboardingHost::placeGuidePanel() {
    if (!guidePanel_) return;
    // The rows wrap at the guide's width.
    const int width = guidePanel_->sizeHint().width();
    guidePanel_->resize(width, views::heightAtWidth(guidePanel_.get(), width));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    // The top right corner: beside the onboarding's page card, never over it at 1440
    // points and up, and where a notification would be looked for.
    const QSize size = guidePanel_->size();
    guidePanel_->move(std::max(free.left(), free.right() - kGuideMargin - size.width()),
                      free.top() + kGuideMargin);
}

void OnboardingHost::openOnboarding(OnboardingFlow& flow, bool takeFocus) {
    window_ = new views::OnboardingWindow(flow, takeFocus);
    window_->setObjectName(QStringLiteral("onboarding-window"));
    actions_.attach(window_);
    flow.appeared();
    appLog().info("onboarding shown on page {}", pub(OnboardingFlow::name(flow.step())));
    keepGuideAbove();
}

void OnboardingHost::closeOnboarding() {
    if (!window_) return;
    views::OnboardingWindow* window = window_;
    window_ = nullptr;
    keepGuideAbove();
    window->view().flow().disappeared();
    window->hide();
    window->deleteLater();
    appLog().info("onboarding closed");
    program_.onboardingClosed();
}

void OnboardingHost::raiseOnboarding(bool takeFocus) {
    if (!window_) return;
    window_->showFullScreen();
    window_->raise();
    if (takeFocus) window_->activateWindow();
    keepGuideAbove();
}

void OnboardingHost::buildSettings(const std::string& pane, bool) {
    program_.openSettings(pane);
}

void OnboardingHost::raiseSettings(const std::optional<std::string>& pane, bool) {
    program_.openSettings(pane);
}

bool OnboardingHost::settingsVisibleOrMinimised() const {
    return program_.settingsVisibleOrMinimised();
}

}  // namespace tarvel::app
