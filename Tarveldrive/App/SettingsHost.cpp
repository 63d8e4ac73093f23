#include "Tarveldrive/App/SettingsHost.h"

#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"

#include "CloudAccess/ServiceURLs.h"
#include "CloudAccess/TDConfig.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Settings/SetupChecklist.h"

#include <QWindow>

namespace tarvel::app {

// The drive card's side over the drive's mount, which the card's background work
// shares; the model and the program outlive that work.
struct SettingsHost::DriveSide final : DriveSwitch::Program {
    std::shared_ptr<ModelHost::Drive> drive;
    AppModel& model;
    SettingsProgram& program;
    ModelHost& host;
    DriveSide(ModelHost& h, SettingsProgram& p) : drive(h.drive()), model(h.model()), program(p), host(h) {}

    bool mountedNow() override { return host.isMounted(); }
    std::optional<MountControl::Flags> mountFlags() override { return drive->mount.isMounted(); }
    bool readyToMount() override { return model.readyToMount(); }
    void mountDrive() override { drive->mount.mountDrive(); }
    FuseReadiness probe() override { return SystemFuseProbe().probe(drive->mount.mountPoint(), false); }
    std::string toolPath() override { return drive->control.program().string(); }
    bool updaterInstalling() override { return program.updaterInstalling(); }
    void showGuide() override { program.showGuide(); }
    void track(const std::string& event) override { model.track(event, nlohmann::json::object()); }
    Task<bool> driveIdle() override { return model.driveIdle(); }
    std::optional<std::string> remount(bool driveIdle) override { return drive->mount.fixDrive(driveIdle); }
};

std::shared_ptr<DriveSwitch::Program> SettingsHost::driveSide(const Parts& parts) {
    return std::make_shared<DriveSide>(*parts.host, *parts.program);
}

SettingsHost::SettingsHost(Parts parts)
    : parts_(std::move(parts)),
      context_(*parts_.program, *this, *parts_.connects, *this, driveSide(parts_)) {
    AppModel& model = parts_.host->model();
    opener_ = std::make_unique<ItemOpener>(model, *parts_.desktop, *parts_.prompts);
    stats_ = std::make_unique<DriveStatsLoader>(model.background());
    fill();
}

SettingsHost::~SettingsHost() = default;

void SettingsHost::fill() {
    ModelHost& host = *parts_.host;
    AppModel& model = host.model();
    SettingsContext& c = context_;
    c.queue = &host.queue();
    c.background = &model.background();
    c.settings = &model.writableSettings();
    c.paths = model.paths();
    c.defaults = model.defaults();
    c.notices = &host.notices();
    c.loginItem = parts_.loginItem;
    c.encryption = &host.encryption();
    c.version = TD_APP_VERSION;
}

CloudsState SettingsHost::clouds() {
    noteDefaultStore();
    AppModel& model = parts_.host->model();
    CloudsState state;
    for (const std::shared_ptr<Cloud>& cloud : model.clouds.get()) {
        std::optional<Trouble> trouble = model.trouble(*cloud);
        state.clouds.push_back({cloud->id(), cloud->name.get(), cloud->email.get(), cloud->connected.get(),
                                cloud->signedOut.get(),
                                trouble ? std::optional<std::string>(trouble->text) : std::nullopt});
    }
    state.defaultCloud = model.defaultCloud();
    if (std::optional<Trouble> damage = model.settingsFileTrouble())
        state.settingsDamage = SettingsFileDamage{damage->title, damage->text};
    // The rows' "connecting" is the connect run's cloud.
    state.reconnecting = parts_.connects->reconnecting();
    return state;
}

Subscription SettingsHost::watchClouds(std::function<void()> changed) {
    AppModel& model = parts_.host->model();
    // Each cloud's own fields too (a rename, a sign-out); a change of the list renews
    // those watches. The connect run's changes come too.
    auto each = std::make_shared<std::vector<Subscription>>();
    auto watchEach = [&model, each, changed] {
        each->clear();
        auto call = [changed](const auto&) { changed(); };
        for (const std::shared_ptr<Cloud>& cloud : model.clouds.get()) {
            each->push_back(cloud->name.observe(call));
            each->push_back(cloud->email.observe(call));
            each->push_back(cloud->connected.observe(call));
            each->push_back(cloud->signedOut.observe(call));
            each->push_back(cloud->keyChange.observe(call));
            each->push_back(cloud->storeDamage.observe(call));
        }
    };
    watchEach();
    auto a = std::make_shared<Subscription>(model.clouds.observe([changed, watchEach](const auto&) {
        watchEach();
        changed();
    }));
    auto b = std::make_shared<Subscription>(model.connecting.observe([changed](const auto&) { changed(); }));
    auto damage = std::make_shared<Subscription>(model.settingsDamage.observe([changed](const auto&) { changed(); }));
    auto connects = std::make_shared<Subscription>(parts_.connects->watchConnects(changed));
    return Subscription([a, b, damage, each, connects] {
        a->cancel();
        b->cancel();
        damage->cancel();
        each->clear();
        connects->cancel();
    });
}

std::function<FileCounts()> SettingsHost::fileCounter() {
    return [noted = defaultStore_]() -> FileCounts {
        // Read on background: only the store noted on the main thread is touched here.
        std::shared_ptr<MetadataStore> store;
        {
            std::lock_guard lock(noted->lock);
            store = noted->store;
        }
        if (!store) return {};
        try {
            const MetadataStore::FileCounts counts = store->fileCounts();
            return {counts.total, counts.encrypted};
        } catch (const std::exception&) {
            return {};
        }
    };
}

std::optional<CloudProvider> SettingsHost::defaultProvider() {
    if (std::shared_ptr<Cloud> cloud = parts_.host->model().defaultConnectedCloud()) return cloud->id().provider;
    return std::nullopt;
}

std::optional<UnsyncedCounts> SettingsHost::unsynced(const CloudID& id) {
    std::shared_ptr<Cloud> cloud = parts_.host->model().cloud(id);
    if (!cloud || !cloud->store()) return std::nullopt;
    try {
        const auto counts = cloud->store()->pendingWorkCounts();
        return UnsyncedCounts{counts.deletes, counts.creates, counts.meta, counts.refused};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SettingsHost::checklistDone() {
    AppModel& model = parts_.host->model();
    return app::checklistDone(model.setupChecklistDone(), model.defaults().boolean("onboarded"),
                              model.defaults().boolean("setupInSettings"));
}

void SettingsHost::markChecklistDone() { parts_.host->model().setSetupChecklistDone(true); }

void SettingsHost::openDrive() { opener_->openDrive(); }

std::string SettingsHost::serverPath() { return MCPInstaller::serverPath(); }

bool SettingsHost::mcpInstalled(MCPInstaller::Target target) { return MCPInstaller::isInstalled(target); }

void SettingsHost::mcpInstall(MCPInstaller::Target target) { MCPInstaller::install(target); }

void SettingsHost::copyText(const std::string& text) { parts_.desktop->copyText(text); }

std::string SettingsHost::siteURL(const std::string& page) {
    return "https://" + ServiceURLs::siteDomain(TDConfig::fromMainBundle()) + "/" + page;
}

void SettingsHost::openURL(const std::string& url) { parts_.desktop->openUrl(url); }

void SettingsHost::loadStats(std::function<void(DriveStats)> done) {
    stats_->load(parts_.host->model(), std::move(done));
}

Desktop& SettingsHost::desktop() { return *parts_.desktop; }

void SettingsHost::track(const std::string& event, const nlohmann::json& properties) {
    parts_.host->model().track(event, properties);
}

void SettingsHost::showError(const std::string& title, const std::string& text) {
    parts_.prompts->showError(title, text);
}

void SettingsHost::noteDefaultStore() {
    std::shared_ptr<MetadataStore> store;
    if (std::shared_ptr<Cloud> cloud = parts_.host->model().defaultConnectedCloud()) store = cloud->store();
    std::lock_guard lock(defaultStore_->lock);
    defaultStore_->store = std::move(store);
}

void SettingsHost::make(const std::string& pane) {
    noteDefaultStore();
    window_ = std::make_unique<views::SettingsWindow>(context_, pane);
    parts_.actions->attach(window_.get());
    paneWatch_ = window_->panes().pane().observe([](const std::string& id) {
        appLog().info("settings pane {}", pub(SettingsPanes::shownPane(id)));
    });
}

void SettingsHost::open(const std::optional<std::string>& pane) {
    const bool made = window_ != nullptr;
    if (!made) make(pane.value_or("general"));
    // A window minimised here and restored by the window manager stays minimised in
    // the X connection's own record (only the window's state follows the manager), so
    // once hidden it would map iconic again: pass through a state change that reaches
    // the connection before showing it.
    if (!window_->isVisible()) {
        if (QWindow* handle = window_->windowHandle()) {
            handle->setWindowStates(Qt::WindowMinimized);
            handle->setWindowStates(Qt::WindowNoState);
        }
    }
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    // "noFocus": a window made now comes to the front without taking the focus; the
    // one window shown again still takes it.
    const bool focus = made || !parts_.host->model().defaults().boolean("noFocus");
    window_->present(made ? pane : std::nullopt, focus);
    appLog().info("settings shown at {}", pub(SettingsPanes::shownPane(window_->panes().pane().get())));
}

void SettingsHost::showWithoutFocus() {
    if (window_) return;
    make("general");
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->show();
    appLog().info("settings shown at {}", pub(SettingsPanes::shownPane(window_->panes().pane().get())));
}

bool SettingsHost::visibleOrMinimised() const {
    return window_ && (window_->isVisible() || window_->isMinimized());
}

}  // namespace tarvel::app
