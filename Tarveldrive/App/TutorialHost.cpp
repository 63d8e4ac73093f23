#include "Tarveldrive/App/TutorialHost.h"

#include "CloudAccess/TDConfig.h"
#include "Tarveldrive/Desktop/X11/XcbGlobalPointer.h"
#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"
#include "Tarveldrive/Views/Tutorial/GuidePanelsQt.h"

#include <QGuiApplication>
#include <QSocketNotifier>

namespace tarvel::app {

TutorialHost::TutorialHost(Hooks hooks)
    : hooks_(std::move(hooks)),
      panels_(std::make_unique<views::GuidePanelsQt>()),
      windows_(std::make_unique<views::QtWindowSystem>()) {
    // The server's pointer only where the toolkit itself talks to an X server.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) pointer_ = XcbGlobalPointer::open();
    if (pointer_) {
        pointerEvents_ = std::make_unique<QSocketNotifier>(pointer_->fd(), QSocketNotifier::Read);
        QObject::connect(pointerEvents_.get(), &QSocketNotifier::activated, [p = pointer_.get()] { p->dispatch(); });
    }
    AppModel& model = *hooks_.model;
    CatGuide::Parts p;
    p.queue = &model.queue();
    p.defaults = &model.writableDefaults();
    p.panels = panels_.get();
    p.pointer = pointer_.get();
    p.windows = windows_.get();
    p.track = [&model](const std::string& event, const nlohmann::json& properties) { model.track(event, properties); };
    p.world = world();
    guide_ = std::make_unique<CatGuide>(std::move(p));
    panels_->setGuide(guide_.get());
}

TutorialHost::~TutorialHost() {
    // The panels go before the guide they call.
    guide_->close();
    guide_.reset();
    pointerEvents_.reset();
}

CatGuide::World TutorialHost::world() {
    AppModel& model = *hooks_.model;
    CatGuide::World w;
    w.connectedProviders = [&model] {
        std::vector<CloudProvider> out;
        for (const auto& cloud : model.connectedClouds()) out.push_back(cloud->id().provider);
        return out;
    };
    w.addFromProviders = [&model] {
        const TDConfig config = TDConfig::fromMainBundle();
        std::vector<CloudProvider> out;
        for (const auto& cloud : model.connectedClouds())
            if (AddFrom::offers(cloud->id(), true, config.googlePickerClientID, config.dropboxFullAppKey))
                out.push_back(cloud->id().provider);
        return out;
    };
    w.adding = [&model] { return model.adding.get() != nullptr; };
    w.onboardingOpen = hooks_.onboardingOpen;
    w.settingsShown = hooks_.settingsShown;
    w.version = [] { return std::string(TD_APP_VERSION); };
    w.byteCountText = [](int64_t bytes) { return byteCountText(bytes); };
    return w;
}

void TutorialHost::offerNew(bool launching) {
    guide_->offerNew(launching);
    if (const Lesson* lesson = guide_->lesson(); lesson && guide_->offering.get())
        appLog().info("lesson offered: {}", pub(lesson->id));
}

}  // namespace tarvel::app
