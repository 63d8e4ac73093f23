// A settings window's context over fakes: real shared settings and stores in a
// temporary folder, a FakeClock queue with inline background work, and 0, 1 or 3
// connected clouds whose encryption reads as unlocked.
#pragma once

#include "Tarveldrive/Model/Settings/CatDemo.h"
#include "Tarveldrive/Model/Settings/SettingsContext.h"
#include "Tarveldrive/Views/Settings/SettingsWindow.h"

#include "../../Model/Actions/FakeActionPorts.h"
#include "../../Model/Settings/RecordingConnects.h"
#include "../../Model/App/ModelFixture.h"

#include <QApplication>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::app::testing {

class RecordingLoginItem final : public LoginItem {
public:
    bool on = false;
    bool enabled() const override { return on; }
    void setEnabled(bool value) override { on = value; }
};

// What Escape and Return on the cat demo leave in the fixture's log (demoLog).
inline const std::vector<std::string> kSkipped = {"demo_finished"};
inline const std::vector<std::string> kToured = {"demo_started", "demo_finished", "lesson basics"};

// The program's side of the settings window, recorded.
struct RecordingSettingsProgram final : SettingsProgram {
    std::vector<std::string> calls;
    std::string themeValue = "light";
    std::vector<LessonOffer> offered;
    void replayTour() override { calls.push_back("replayTour"); }
    void showGuide() override { calls.push_back("showGuide"); }
    bool updaterInstalling() override { return false; }
    std::vector<LessonOffer> lessons() override { return offered; }
    void startLesson(const std::string& id) override { calls.push_back("lesson " + id); }
    std::string theme() override { return themeValue; }
    void setTheme(const std::string& theme) override {
        calls.push_back("theme " + theme);
        themeValue = theme;
    }
    void setSearchHotkey(bool on) override { calls.push_back(std::string("searchHotkey ") + (on ? "on" : "off")); }
    // The palette as the test shows and hides it.
    Observed<bool> palette{false};
    bool paletteShown() override { return palette.get(); }
    Subscription watchPalette(std::function<void()> changed) override {
        return palette.observe([changed = std::move(changed)](bool) { changed(); });
    }
};

// Every cloud reads as unlocked.
struct UnlockedChecks final : EncryptionChecks {
    std::vector<std::shared_ptr<Cloud>>& all;
    explicit UnlockedChecks(std::vector<std::shared_ptr<Cloud>>& clouds) : all(clouds) {}
    std::vector<std::shared_ptr<Cloud>> clouds() override { return all; }
    std::shared_ptr<Cloud> defaultConnectedCloud() override { return all.empty() ? nullptr : all.front(); }
    bool connectRunning() override { return false; }
    Task<EncryptionState> readState(std::shared_ptr<Cloud>) override { co_return EncryptionState::unlocked; }
    bool settled(const Cloud&) override { return true; }
    Task<EncryptionState> settleEncryption(std::shared_ptr<Cloud>) override { co_return EncryptionState::unlocked; }
    std::string readable(std::exception_ptr) override { return "failed"; }
    bool shouldMount() override { return false; }
    void startMount() override {}
};

// The drive card's side: a drive that is off and mounts without a word.
struct QuietDrive final : DriveSwitch::Program {
    // Whether the drive stands mounted: only a mount asked for makes it so.
    std::atomic<bool> mounted{false};
    bool mountedNow() override { return mounted; }
    std::optional<MountControl::Flags> mountFlags() override {
        return mounted ? std::optional<MountControl::Flags>(MountControl::Flags{}) : std::nullopt;
    }
    bool readyToMount() override { return true; }
    void mountDrive() override { mounted = true; }
    FuseReadiness probe() override { return FuseReadiness{}; }
    std::string toolPath() override { return "/usr/lib/tarveldrive/tarveldrive-fs"; }
    bool updaterInstalling() override { return false; }
    void showGuide() override {}
    void track(const std::string&) override {}
    Task<bool> driveIdle() override { co_return true; }
    std::optional<std::string> remount(bool) override { return std::nullopt; }
};


// An updater that runs, installs automatically and has not checked yet.
struct RunningUpdates final : SettingsUpdates {
    int checks = 0;
    bool automatic = true;
    bool updaterStarted() override { return true; }
    bool autoUpdates() override { return automatic; }
    void setAutoUpdates(bool on) override { automatic = on; }
    std::optional<std::string> lastCheck() override { return std::nullopt; }
    void checkForUpdates() override { ++checks; }
};

struct SettingsFixture;

// The clouds' and this computer's side over the fixture's clouds and records.
struct FixtureSide final : SettingsClouds, SettingsServices {
    SettingsFixture& f;
    explicit FixtureSide(SettingsFixture& fixture) : f(fixture) {}
    // Where the agents' configurations are read and written; none: Claude Desktop
    // reads as connected and connecting does nothing.
    std::optional<std::filesystem::path> agentsHome;
    // The settings file's damage as the program words it; none: sound.
    std::optional<SettingsFileDamage> settingsDamage;

    CloudsState clouds() override;
    Subscription watchClouds(std::function<void()>) override { return Subscription(); }
    std::function<FileCounts()> fileCounter() override {
        return [] { return FileCounts{12, 12}; };
    }
    std::optional<CloudProvider> defaultProvider() override { return CloudProvider::google; }
    std::optional<UnsyncedCounts> unsynced(const CloudID&) override { return std::nullopt; }
    bool checklistDone() override;
    void markChecklistDone() override;
    void openDrive() override {}

    std::string serverPath() override { return "/usr/lib/tarveldrive/tarveldrive-mcp"; }
    bool mcpInstalled(MCPInstaller::Target t) override {
        return agentsHome ? MCPInstaller::isInstalled(t, *agentsHome) : t == MCPInstaller::Target::claudeDesktop;
    }
    void mcpInstall(MCPInstaller::Target t) override {
        if (agentsHome) MCPInstaller::install(t, *agentsHome);
    }
    void copyText(const std::string& text) override;
    std::string siteURL(const std::string& page) override { return "https://tarveldrive.com/" + page; }
    void openURL(const std::string&) override {}
    void loadStats(std::function<void(DriveStats)> done) override;
    Desktop& desktop() override;
    void track(const std::string& e, const nlohmann::json& p) override;
    void showError(const std::string& t, const std::string& m) override;
};

struct SettingsFixture {
    tarvel::testing::TempDir dir{"td-settings-view"};
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    FakeNotices notices;
    Paths paths{dir.path() / "Library"};
    Settings settings{DefaultsSuite(dir.path() / "config", "tarveldrive"), paths};
    RecordingLoginItem loginItem;
    std::vector<std::shared_ptr<Cloud>> clouds;
    std::vector<std::string> copied;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    RecordingSettingsProgram program;
    std::vector<std::string> alerts;
    bool checklistDone = false;
    // The storage pane's figures.
    DriveStats stats{4'200'000'000, 1'284, 1'234'567'890};
    // The desktop's sounds.
    testing::FakeDesktop desktop;
    UnlockedChecks checks{clouds};
    std::unique_ptr<EncryptionStatus> encryption;
    FixtureSide side{*this};
    RecordingConnects connects;
    RunningUpdates updates;
    SettingsContext context{program, side, connects, side, std::make_shared<QuietDrive>()};

    explicit SettingsFixture(int connectedClouds) {
        paths.createDirectories();
        const std::vector<std::tuple<CloudID, std::string, std::string>> all = {
            {CloudID::google, "google drive", "ann@example.com"},
            {CloudID(CloudProvider::google, "0000aaaa"), "work", "ann@work.example"},
            {CloudID::dropbox, "dropbox", "ann@box.example"},
            {CloudID(CloudProvider::sftp, "0000bbbb"), "nas", "ann@nas.local"},
        };
        int connected = 0;
        for (const auto& [id, name, email] : all) {
            auto store = std::make_shared<MetadataStore>(paths.dbURL(id));
            auto cloud = std::make_shared<Cloud>(id, name, store, std::make_shared<FakeAccount>());
            const bool on = (id.isListed() && id.provider == CloudProvider::google) ? false : connected < connectedClouds;
            if (on) {
                store->setAccount(Account(email, "root", std::nullopt, "meta", std::nullopt, true, std::nullopt, true));
                cloud->email.set(email);
                ++connected;
            }
            cloud->connected.set(on);
            if (on || !id.isListed()) clouds.push_back(cloud);
        }
        checklistDone = connectedClouds > 0;
        // The lessons make sense once a cloud is connected.
        if (connectedClouds > 0)
            program.offered.push_back({"basics", "show me around", "add a file, then find it in your file manager. one minute."});
        encryption = std::make_unique<EncryptionStatus>(checks);

        context.queue = &queue;
        context.background = &background;
        context.settings = &settings;
        context.paths = paths;
        context.defaults = Defaults(dir.path() / "app");
        context.notices = &notices;
        context.loginItem = &loginItem;
        context.encryption = encryption.get();
        context.updates = &updates;
        context.version = "1.4.0";
        start(encryption->refresh());
        queue.drain();
    }

    // Lets posted work and the views' deferred rebuilds run.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            queue.drain();
            QApplication::processEvents();
        }
    }
};

inline CloudsState FixtureSide::clouds() {
    CloudsState s;
    for (const auto& c : f.clouds)
        s.clouds.push_back({c->id(), c->name.get(), c->email.get(), c->connected.get(), c->signedOut.get()});
    s.defaultCloud = CloudID::google;
    s.settingsDamage = settingsDamage;
    return s;
}
inline bool FixtureSide::checklistDone() { return f.checklistDone; }
inline void FixtureSide::markChecklistDone() { f.checklistDone = true; }
inline void FixtureSide::copyText(const std::string& text) { f.copied.push_back(text); }
inline void FixtureSide::track(const std::string& e, const nlohmann::json& p) { f.events.emplace_back(e, p); }
inline void FixtureSide::showError(const std::string& t, const std::string& m) { f.alerts.push_back(t + ": " + m); }
inline void FixtureSide::loadStats(std::function<void(DriveStats)> done) { done(f.stats); }
inline Desktop& FixtureSide::desktop() { return f.desktop; }

// The events the fixture recorded, then the lessons its program started.
inline std::vector<std::string> demoLog(const SettingsFixture& f) {
    std::vector<std::string> out;
    for (const auto& [event, properties] : f.events) out.push_back(event);
    for (const std::string& call : f.program.calls)
        if (call.rfind("lesson ", 0) == 0) out.push_back(call);
    return out;
}

}  // namespace tarvel::app::testing
