#include "Tarveldrive/Model/Settings/SetupChecklist.h"
#include "Tarveldrive/App/SettingsHost.h"

#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"

#include "CloudAccess/ServiceURLs.h"
#include "CloudAccess/TDConfig.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Settings/SetupChecklist.h"

#include <QWindow>

namespace tarvel::app {

SettingsHost::SettingsHost(Parts parts) : parts_(std::move(parts)) {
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
    c.program = parts_.program;

    c.clouds = [this, &model] {
        noteDefaultStore();
        CloudsState state;
        for (const std::shared_ptr<Cloud>& cloud : model.clouds.get()) {
            std::optional<Trouble> trouble = model.trouble(*cloud);
            state.clouds.push_back({cloud->id(), cloud->name.get(), cloud->email.get(), cloud->connected.get(),
                                    cloud->signedOut.get(),
                                    trouble ? std::optional<std::string>(trouble->text) : std::nullopt});
        }
        if (!model.connecting.get().empty()) {
            const std::string key = *model.connecting.get().begin();
            for (const CloudFacts& facts : state.clouds)
                if (facts.id.key() == key) state.reconnecting = facts.id;
        }
        state.defaultCloud = model.defaultCloud();
        return state;
    };
    c.watchClouds = [&model](std::function<void()> changed) {
        // Each cloud's own fields too (a rename, a sign-out); a change of the list
        // renews those watches.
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
        return Subscription([a, b, each] {
            a->cancel();
            b->cancel();
            each->clear();
        });
    };
    c.fileCounts = [noted = defaultStore_]() -> FileCounts {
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
    c.defaultProvider = [&model]() -> std::optional<CloudProvider> {
        if (std::shared_ptr<Cloud> cloud = model.defaultConnectedCloud()) return cloud->id().provider;
        return std::nullopt;
    };
    c.unsynced = [&model](const CloudID& id) -> std::optional<UnsyncedCounts> {
        std::shared_ptr<Cloud> cloud = model.cloud(id);
        if (!cloud || !cloud->store()) return std::nullopt;
        try {
            const auto counts = cloud->store()->pendingWorkCounts();
            return UnsyncedCounts{counts.deletes, counts.creates, counts.meta, counts.refused};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    std::shared_ptr<ModelHost::Drive> drive = host.drive();
    c.driveParts = [drive, &host, &model, program = parts_.program] {
        DriveSwitchParts p;
        p.queue = &host.queue();
        p.background = &model.background();
        p.defaults = model.defaults();
        p.mountFlags = [drive] { return drive->mount.isMounted(); };
        p.readyToMount = [&model] { return model.readyToMount(); };
        p.mountDrive = [drive] { drive->mount.mountDrive(); };
        p.probe = [drive] { return SystemFuseProbe().probe(drive->mount.mountPoint(), false); };
        p.toolPath = drive->control.program().string();
        p.track = [&model](const std::string& event) { model.track(event, nlohmann::json::object()); };
        p.updaterInstalling = [program] { return program->updaterInstalling(); };
        p.showGuide = [program] { program->showGuide(); };
        p.driveIdle = [&model] { return model.driveIdle(); };
        p.remount = [drive](bool driveIdle) { return drive->mount.fixDrive(driveIdle); };
        return p;
    };
    c.mountedNow = [&host] { return host.isMounted(); };
    c.openDrive = [this] { opener_->openDrive(); };
    c.checklistDone = [&model] {
        return checklistDone(model.setupChecklistDone(), model.defaults().boolean("onboarded"),
                             model.defaults().boolean("setupInSettings"));
    };
    c.markChecklistDone = [&model] { model.setSetupChecklistDone(true); };

    c.serverPath = [] { return MCPInstaller::serverPath(); };
    c.mcpInstalled = [](MCPInstaller::Target target) { return MCPInstaller::isInstalled(target); };
    c.mcpInstall = [](MCPInstaller::Target target) { MCPInstaller::install(target); };
    c.desktop = parts_.desktop;
    c.copyText = [this](const std::string& text) { parts_.desktop->copyText(text); };

    c.version = TD_APP_VERSION;
    c.updaterStarted = parts_.updaterStarted;
    // Updates come through the package manager on this system; the updater only
    // announces them.
    c.updatesFromPackageManager = true;
    c.siteURL = [](const std::string& page) {
        return "https://" + ServiceURLs::siteDomain(TDConfig::fromMainBundle()) + "/" + page;
    };
    c.openURL = [this](const std::string& url) { parts_.desktop->openUrl(url); };

    c.loadStats = [this, &model](std::function<void(DriveStats)> done) { stats_->load(model, std::move(done)); };
    c.track = [&model](const std::string& event, const nlohmann::json& properties) { model.track(event, properties); };
    c.showError = [this](const std::string& title, const std::string& text) { parts_.prompts->showError(title, text); };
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
