#include "Tarveldrive/App/TutorialHost.h"

#include "Tarveldrive/App/TrayHost.h"

#include "CloudAccess/TDConfig.h"
#include "Tarveldrive/App/AppResources.h"
#include "Tarveldrive/App/PointerEvents.h"
#include "Tarveldrive/Desktop/X11/XcbActiveWindow.h"
#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Connect/AddFromRun.h"
#include "Tarveldrive/Model/Tutorial/FrontWindowRules.h"
#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"
#include "Tarveldrive/Views/Tutorial/GuidePanelsQt.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tarvel::app {

TutorialHost::TutorialHost(AppModel& model, TutorialProgram& program, SoundPlayer& sounds)
    : model_(model),
      program_(program),
      sounds_(sounds),
      panels_(std::make_unique<views::GuidePanelsQt>()),
      windows_(std::make_unique<views::QtWindowSystem>()) {
    // The server's pointer only where the toolkit itself talks to an X server.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) active_ = XcbActiveWindow::open();
    pointer_ = PointerEvents::open();
    CatGuide::Parts p;
    p.queue = &model.queue();
    p.defaults = &model.writableDefaults();
    p.panels = panels_.get();
    p.pointer = pointer_ ? &pointer_->pointer() : nullptr;
    p.windows = windows_.get();
    p.world = this;
    sample_ = std::make_unique<SampleTracking>(model, static_cast<SampleWorld&>(*this));
    p.sample = sample_.get();
    guide_ = std::make_unique<CatGuide>(std::move(p));
    panels_->setGuide(guide_.get());
    panels_->setComposited(TrayHost::compositing());
    if (active_) findFileManager();
}

TutorialHost::~TutorialHost() {
    // The panels go before the guide they call.
    guide_->close();
    guide_.reset();
    pointer_.reset();
    if (mimeQuery_) {
        mimeQuery_->disconnect();
        mimeQuery_->kill();
        mimeQuery_->waitForFinished(1000);
    }
}

void TutorialHost::findFileManager() {
    mimeQuery_ = std::make_unique<QProcess>();
    QProcess* q = mimeQuery_.get();
    QObject::connect(q, &QProcess::finished, [q, names = fileManager_](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) return;
        const QString id = QString::fromUtf8(q->readAllStandardOutput().left(4096)).trimmed();
        if (id.isEmpty()) return;
        std::optional<std::string> startupClass;
        const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
        if (QFile file(entry); !entry.isEmpty() && file.open(QIODevice::ReadOnly))
            startupClass = startupWMClassOf(file.read(64 * 1024).toStdString());
        *names = fileManagerNames(id.toStdString(), startupClass);
        appLog().info("file manager: {}", pub(id.toStdString()));
    });
    q->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                          QStringLiteral("inode/directory")});
}

std::vector<CloudProvider> TutorialHost::connectedProviders() const {
    std::vector<CloudProvider> out;
    for (const auto& cloud : model_.connectedClouds()) out.push_back(cloud->id().provider);
    return out;
}

std::vector<CloudProvider> TutorialHost::addFromProviders() const {
    const TDConfig config = TDConfig::fromMainBundle();
    std::vector<CloudProvider> out;
    for (const auto& cloud : model_.connectedClouds())
        if (AddFrom::offers(cloud->id(), true, config.googlePickerClientID, config.dropboxFullAppKey))
            out.push_back(cloud->id().provider);
    return out;
}

int64_t TutorialHost::addFromStarts() const { return AddFrom::starts(); }
int64_t TutorialHost::addFromFinishes() const { return AddFrom::finishes(); }
bool TutorialHost::paletteShown() const { return program_.paletteShown(); }
bool TutorialHost::settingsShown() const { return program_.settingsShown(); }
bool TutorialHost::adding() const { return model_.adding.get() != nullptr; }
bool TutorialHost::onboardingOpen() const { return program_.onboardingOpen(); }
std::string TutorialHost::version() const { return TD_APP_VERSION; }

bool TutorialHost::fileManagerFrontmost() const {
    const auto window = active_ ? active_->front() : std::nullopt;
    return window && isFileManagerWindow(*window, *fileManager_);
}

void TutorialHost::track(const std::string& event, const nlohmann::json& properties) {
    // The lesson's progress in the log too: the ids are the program's own words.
    appLog().info("{} {}/{}", pub(event), pub(properties.value("lesson", std::string())),
                  pub(properties.value("step", std::string())));
    model_.track(event, properties);
}

void TutorialHost::playSound(const std::string& name, const std::string&) { sounds_.play(name); }

std::optional<std::filesystem::path> TutorialHost::sampleVideo() { return locateResource(kSampleName); }

std::filesystem::path TutorialHost::documents() {
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

void TutorialHost::reveal(const std::filesystem::path& file) { program_.desktop().reveal({file}); }

std::optional<FrontWindow> TutorialHost::front() { return active_ ? active_->front() : std::nullopt; }

bool TutorialHost::isFileManager(const FrontWindow& window) { return isFileManagerWindow(window, *fileManager_); }

bool TutorialHost::isOwn(const FrontWindow& window) { return isOwnWindow(window, ::getpid()); }

std::vector<LessonOffer> TutorialHost::lessons() const {
    std::vector<LessonOffer> out;
    for (const Lesson& l : guide_->availableLessons()) out.push_back({l.id, l.title, l.pitch});
    return out;
}

void TutorialHost::startLesson(const std::string& id) {
    guide_->start(id);
    if (const Lesson* lesson = guide_->lesson()) appLog().info("lesson started: {}", pub(lesson->id));
}

void TutorialHost::offerNew(bool launching) {
    guide_->offerNew(launching);
    if (const Lesson* lesson = guide_->lesson(); lesson && guide_->offering.get())
        appLog().info("lesson offered: {}", pub(lesson->id));
}

}  // namespace tarvel::app
