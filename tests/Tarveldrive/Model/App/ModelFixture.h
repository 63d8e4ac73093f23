// A model over real stores and settings in a temporary folder, a FakeClock,
// inline background work and fake ports, so every test drives time and notices
// by hand.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"

#include "DriveVolume/ReadWaits.h"
#include "Platform/Log.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvel::app::testing {

class FakeNotices final : public NoticePort {
public:
    std::vector<std::string> posts;
    std::map<std::string, std::vector<std::function<void()>>> observers;

    void post(const std::string& name) override { posts.push_back(name); }
    std::unique_ptr<Observation> observe(const std::string& name, MainQueue& queue,
                                         std::function<void()> callback) override {
        observers[name].push_back([&queue, callback] { queue.post(callback); });
        return std::make_unique<Observation>();
    }
    void deliver(const std::string& name) {
        for (auto& f : observers[name]) f();
    }
};

class FakeNetwork final : public Network {
public:
    Handler handler;
    MainQueue* queue = nullptr;
    std::unique_ptr<Watch> watch(MainQueue& q, Handler h) override {
        queue = &q;
        handler = std::move(h);
        return std::make_unique<Watch>();
    }
    void report(NetworkPath path) {
        queue->post([this, path] { handler(path); });
    }
};

class FakeAccount final : public CloudAccount {
public:
    std::optional<std::string> mail;
    bool signedIn = true;
    bool bootstrap = true;
    // Answers of `about`, in order; the last one repeats. A function may throw.
    std::function<DriveAbout()> aboutAnswer = [] { return DriveAbout{}; };
    std::function<void()> readmeAnswer = [] {};
    std::function<void()> purgeAnswer = [] {};
    int aboutCalls = 0;
    int readmeCalls = 0;
    int purgeCalls = 0;
    // Answers share links; may throw. Records the names asked for.
    std::function<std::string(const Item&)> linkAnswer = [](const Item& item) { return "https://link/" + item.driveId; };
    std::vector<std::string> linked;

    std::optional<std::string> email() override { return mail; }
    bool isSignedIn() override { return signedIn; }
    DriveAbout about(std::stop_token) override {
        ++aboutCalls;
        return aboutAnswer();
    }
    bool hasBootstrap() const override { return bootstrap; }
    void writeReadmeIfMissing(const std::string&, std::stop_token) override {
        ++readmeCalls;
        readmeAnswer();
    }
    int purgeTrash(WallTime, std::stop_token) override {
        ++purgeCalls;
        purgeAnswer();
        return 0;
    }
    // Sign-out: what each step does (may throw), and the calls made, in order.
    std::function<void()> forgetAnswer = [] {};
    std::function<void()> signOutAnswer = [] {};
    std::vector<std::string> unchecked;
    std::vector<std::string> calls;
    void forget() override {
        calls.push_back("forget");
        forgetAnswer();
    }
    void signOut() override {
        calls.push_back("signOut");
        signOutAnswer();
    }
    std::vector<std::string> putBackOriginals(std::stop_token) override {
        calls.push_back("putBack");
        return unchecked;
    }
    void close() override { calls.push_back("close"); }
    // SFTP: the saved login and why the server refuses it.
    std::optional<SFTPLogin> login;
    std::optional<SFTPError> refused;
    std::optional<SFTPLogin> storedLogin() override { return login; }
    std::optional<SFTPError> serverRefusal() override { return refused; }
    std::string shareLink(const Item& item, const std::string&, std::stop_token) override {
        linked.push_back(item.name);
        return linkAnswer(item);
    }

    // Connecting. The store discovery saves the row into (the cloud's own).
    std::shared_ptr<MetadataStore> store;
    // The web sign-in's answer; may throw.
    std::function<SignedIn()> signInAnswer = [] {
        return SignedIn{"new@example.com", "refresh", "access", SignedIn::farFuture()};
    };
    // Discovery as the core does it, scripted: the switch check when the stored row
    // belongs to another address, every refusal (`refusal`, may throw), the
    // commit hook, the save (`saveFails`), then `afterSave` (may throw).
    std::string rootId = "root";
    EncryptionState discovered = EncryptionState::unlocked;
    std::function<void()> refusal = [] {};
    bool saveFails = false;
    std::function<void()> afterSave = [] {};
    std::function<void()> commitAnswer = [] {};
    std::vector<std::string> others;  // the other accounts' e-mails discovery was given

    SignedIn signIn(const std::function<bool(const std::string&)>&, std::stop_token) override {
        calls.push_back("signIn");
        return signInAnswer();
    }
    void stage(const SignedIn& s) override { calls.push_back("stage " + s.email); }
    void commit(const SignedIn&, const std::string& email) override {
        calls.push_back("commit " + email);
        commitAnswer();
    }
    void rollback() override { calls.push_back("rollback"); }
    void discard(const SignedIn&) override { calls.push_back("discard"); }
    EncryptionState discover(const std::string& email, const std::vector<Account>& otherRows,
                             const AccountBootstrap::DiscoverHooks& hooks, std::stop_token) override {
        calls.push_back("discover " + email);
        others.clear();
        for (const Account& a : otherRows) others.push_back(a.email);
        std::optional<Account> row = store ? store->account() : std::nullopt;
        if (row && AccountBootstrap::isDifferentAccount(row, rootId, email) && hooks.beforeSwitching)
            hooks.beforeSwitching(*row);
        refusal();
        if (saveFails) {
            if (hooks.ifSaveFails) hooks.ifSaveFails();
            throw std::runtime_error("disk I/O error");
        }
        store->setAccount(Account(email, rootId, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, true));
        if (hooks.afterSaving) hooks.afterSaving();
        afterSave();
        return discovered;
    }
};

// Collects the application's log lines.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        Logger::setSinkForTesting(&sink);
    }
    ~LogCapture() { Logger::setSinkForTesting(nullptr); }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : all())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(LogLevel, const std::string&, const std::string&, const std::string& text) {
        std::lock_guard lock(mutex());
        lines().push_back(text);
    }
};

// The model's program and drive ports, recording what the model asks.
class FakeModelPorts : public ModelProgram, public ModelDrive {
public:
    std::filesystem::path mountPath;
    bool mounted = true;
    // When set, the drive's own mount control answers whether it is mounted and
    // whether it was left off.
    std::shared_ptr<DriveMount> drive;
    int mountCalls = 0;
    std::function<void()> mountAnswer = [] {};
    int unmounts = 0;
    std::vector<PendingRecord> published;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    int dailyActive = 0;
    // The updater's start (may throw) and whether it installs now.
    std::function<void()> updaterAnswer = [] {};
    int updaterStarts = 0;
    bool installing = false;
    std::function<void()> loginItemAnswer = [] {};
    int loginItems = 0;

    void track(const std::string& e, const nlohmann::json& p) override { events.emplace_back(e, p); }
    void trackDailyActive() override { ++dailyActive; }
    void startUpdater() override {
        ++updaterStarts;
        updaterAnswer();
    }
    bool updaterInstalling() override { return installing; }
    void registerLoginItem() override {
        ++loginItems;
        loginItemAnswer();
    }
    int popovers = 0;
    void showPopover() override { ++popovers; }
    void notifyDesktop(const std::string& title, const std::string& text) override {
        notifications.emplace_back(title, text);
    }
    // Desktop notifications shown: title and text.
    std::vector<std::pair<std::string, std::string>> notifications;

    std::filesystem::path mountPoint() override { return mountPath; }
    bool isMounted() override { return drive ? drive->isMounted().has_value() : mounted; }
    void mountDrive() override {
        ++mountCalls;
        mountAnswer();
    }
    bool unmountDrive() override {
        ++unmounts;
        return true;
    }
    bool leftOff() override { return drive && drive->leftOff(); }
    void publishPending(const PendingRecord& r) override { published.push_back(r); }
};

class ModelTest : public ::testing::Test, public FakeModelPorts {
protected:
    tarvel::testing::TempDir dir{"td-model"};
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    FakeNotices notify;
    FakeNetwork network;
    Paths paths{dir.path() / "Library"};
    std::shared_ptr<Settings> settings =
        std::make_shared<Settings>(DefaultsSuite(dir.path() / "config", "tarveldrive"), paths);
    Defaults defaults{dir.path() / "config"};
    std::map<std::string, std::shared_ptr<FakeAccount>> accounts;
    bool folderOnDrive = true;
    std::optional<int64_t> freeBytes = int64_t(1) << 40;
    std::vector<std::pair<int64_t, std::string>> steps;
    std::unique_ptr<AppModel> model;
    // Scripts each account as the model makes it (new accounts too).
    std::function<void(const CloudID&, FakeAccount&)> onAccountMade;

    ModelTest() {
        paths.createDirectories();
        mountPath = dir.path() / "mnt";
    }
    ~ModelTest() override {
        model.reset();
        queue.drain();
    }

    FakeAccount& account(const CloudID& id) {
        auto& a = accounts[id.key()];
        if (!a) a = std::make_shared<FakeAccount>();
        return *a;
    }

    // Gives the cloud a store with an account row (connected once the model is
    // built).
    std::shared_ptr<MetadataStore> connect(const CloudID& id, const std::string& rootId = "root",
                                           bool encryptionChosen = true, std::optional<std::string> metaId = "meta") {
        auto store = std::make_shared<MetadataStore>(paths.dbURL(id));
        store->setAccount(Account("me@example.com", rootId, std::nullopt, metaId, std::nullopt, false, std::nullopt,
                                  encryptionChosen));
        return store;
    }

    // The model's parts from this fixture's queue, settings and services, without its
    // program and drive.
    AppModelParts services() {
        AppModelParts parts;
        parts.queue = &queue;
        parts.background = &background;
        parts.settings = settings;
        parts.paths = paths;
        parts.defaults = defaults;
        parts.notify = &notify;
        parts.network = &network;
        return parts;
    }

    AppModel& build() {
        AppModelParts parts = services();
        parts.makeAccount = [this](const CloudID& id, const std::shared_ptr<MetadataStore>& store) {
            account(id).store = store;
            if (onAccountMade) onAccountMade(id, account(id));
            return std::static_pointer_cast<CloudAccount>(accounts[id.key()]);
        };
        parts.program = this;
        parts.drive = this;
        parts.availableBytes = [this](const std::filesystem::path&) { return freeBytes; };
        parts.realHome = dir.path() / "home";
        parts.onDrive = [this](const std::filesystem::path&) { return folderOnDrive; };
        parts.onJobStep = [this](int64_t tick, std::string_view s) { steps.emplace_back(tick, std::string(s)); };
        model = std::make_unique<AppModel>(std::move(parts));
        return *model;
    }

    static Upload upload(const std::string& id, UploadState state, int64_t size = 100, int64_t offset = 0) {
        Upload u(std::nullopt, "parent", std::nullopt, id + ".bin", size, std::nullopt, std::nullopt, false, id,
                 WallTime(std::chrono::seconds(1'700'000'000)));
        u.state = state;
        u.offset = offset;
        return u;
    }

    std::shared_ptr<Cloud> entry(const CloudID& id) { return model->cloud(id); }
};

}  // namespace tarvel::app::testing
