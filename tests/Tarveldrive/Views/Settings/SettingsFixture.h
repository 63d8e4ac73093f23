// A settings window's context over fakes: real shared settings and stores in a
// temporary folder, a FakeClock queue with inline background work, and 0, 1 or 3
// connected clouds whose encryption reads as unlocked.
#pragma once

#include "Tarveldrive/Model/Settings/CatDemo.h"
#include "Tarveldrive/Model/Settings/SettingsContext.h"
#include "Tarveldrive/Views/Settings/SettingsWindow.h"

#include "../../Model/App/ModelFixture.h"

#include <QApplication>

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

// Cat demo hooks that write each event, the close and the lesson started into `log`.
inline CatDemoHooks recordingDemoHooks(std::vector<std::string>& log) {
    return {[&log](const std::string& e, const nlohmann::json&) { log.push_back(e); }, [&log] { log.push_back("close"); },
            [&log](const std::string& id) { log.push_back("lesson " + id); }};
}

// What Escape and Return on the cat demo leave in that log.
inline const std::vector<std::string> kSkipped = {"demo_finished", "close"};
inline const std::vector<std::string> kToured = {"demo_started", "demo_finished", "close", "lesson basics"};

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
    UnlockedChecks checks{clouds};
    std::unique_ptr<EncryptionStatus> encryption;
    SettingsContext context;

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
        context.program = &program;
        context.clouds = [this] {
            CloudsState s;
            for (const auto& c : clouds)
                s.clouds.push_back({c->id(), c->name.get(), c->email.get(), c->connected.get(), c->signedOut.get()});
            s.defaultCloud = CloudID::google;
            return s;
        };
        context.fileCounts = [] { return FileCounts{12, 12}; };
        context.defaultProvider = [] { return CloudProvider::google; };
        context.driveParts = [this] {
            DriveSwitchParts p;
            p.queue = &queue;
            p.background = &background;
            p.mountFlags = [] { return std::optional<MountControl::Flags>(); };
            p.readyToMount = [] { return true; };
            p.mountDrive = [] {};
            p.probe = [] { return FuseReadiness{}; };
            return p;
        };
        context.mountedNow = [] { return false; };
        context.checklistDone = [this] { return checklistDone; };
        context.markChecklistDone = [this] { checklistDone = true; };
        context.serverPath = [] { return std::string("/usr/lib/tarveldrive/tarveldrive-mcp"); };
        context.mcpInstalled = [](MCPInstaller::Target t) { return t == MCPInstaller::Target::claudeDesktop; };
        context.copyText = [this](const std::string& text) { copied.push_back(text); };
        context.version = "1.4.0";
        context.updaterStarted = [] { return true; };
        context.autoUpdates = [] { return true; };
        context.loadStats = [this](std::function<void(DriveStats)> done) { done(stats); };
        context.track = [this](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); };
        context.showError = [this](const std::string& t, const std::string& m) { alerts.push_back(t + ": " + m); };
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

}  // namespace tarvel::app::testing
