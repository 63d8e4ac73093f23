#include "Tarveldrive/Model/Actions/CloudConnect.h"

#include "AccountBootstrap/AccountError.h"
#include "CloudAccess/AuthError.h"
#include "DriveVolume/DriveVolume.h"
#include "Platform/Cancelled.h"
#include "Platform/Notices.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SSHConnection.h"
#include "Tarveldrive/Model/Actions/LocalTraces.h"
#include "Tarveldrive/Model/Actions/PendingWork.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <set>

namespace tarvel::app {

namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// An authentication error other than a bad response speaks for itself.
std::optional<std::string> ownAuthMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        if (e.kind() != AuthError::Kind::badResponse) return e.errorDescription();
    } catch (...) {
    }
    return std::nullopt;
}

bool sameCloud(const std::optional<CloudID>& a, const CloudID& b) { return a && *a == b; }

std::string trimmed(const std::string& text) { return trimWhitespace(text); }

Task<EncryptionState> discoverOn(Background& background, std::shared_ptr<CloudAccount> account, std::string email,
                                 std::vector<Account> others, AccountBootstrap::DiscoverHooks hooks,
                                 std::stop_token stop) {
    auto work = [account, email, others, hooks, stop] { return account->discover(email, others, hooks, stop); };
    co_return co_await background.run(work);
}

}  // namespace

CloudConnect::CloudConnect(AppModel& model, ActionPrompts& prompts, ConnectWindows& windows, WebSignIn& signIn)
    : model_(model),
      prompts_(prompts),
      windows_(windows),
      webSignIn_(signIn),
      encryption_(EncryptionChoice::partsFor(model)) {}

CloudConnect::~CloudConnect() {
    *alive_ = false;
    refreshes_.request_stop();
    if (run_) run_->request_stop();
}

void CloudConnect::cancel() {
    if (run_) run_->request_stop();
}

void CloudConnect::stop() {
    refreshes_.request_stop();
    cancel();
}

void CloudConnect::connect(std::shared_ptr<Cloud> cloud, std::optional<SignedIn> signIn) {
    prompts_.openSettings("general");
    if (cloud->id().provider == CloudProvider::sftp && !signIn) {
        if (running()) return;
        reconnectMessage.set(std::nullopt);
        sftpForm.set(cloud);
        return;
    }
    if (running()) {
        if (sameCloud(reconnecting.get(), cloud->id())) {
            // The sign-in page may have been closed: open it again rather than start over.
            if (std::optional<std::string> url = webSignIn_.continueInBrowser()) {
                WebSignIn* browser = &webSignIn_;
                auto hand = [browser, address = *url] { return browser->openInBrowser(address); };
                model_.background().run(hand, [](Result<bool>) {});
            }
        }
        return;
    }
    reconnecting.set(cloud->id());
    reconnectMessage.set(std::nullopt);
    run_.emplace();
    start(run(std::move(cloud), std::move(signIn), run_->get_token()));
}

Task<void> CloudConnect::run(std::shared_ptr<Cloud> cloud, std::optional<SignedIn> given, std::stop_token stop) {
    const bool addition = model_.adding.get() == cloud && cloud->id().provider != CloudProvider::sftp;
    std::exception_ptr failure;
    EncryptionState state = EncryptionState::notSetUp;
    try {
        state = co_await signIn(cloud, std::move(given), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (cloud->connected.get()) model_.startJobs();
        if (!stop.stop_requested() && !isCancellation(failure)) {
            std::optional<std::string> own = ownAuthMessage(failure);
            reconnectMessage.set(own ? *own : "couldn't connect " + cloud->name.get() + ": " + readable(failure));
            windows_.bringWindowsFront();
        }
        endConnect(cloud);
        co_return;
    }
    std::exception_ptr followFailure;
    try {
        co_await encryption_.followEncryption(cloud, state);
    } catch (...) {
        followFailure = std::current_exception();
    }
    if (followFailure)
        reconnectMessage.set(cloud->name.get() + " is connected, but couldn't match your other cloud's encryption: " +
                             readable(followFailure));
    model_.startJobs();
    windows_.bringWindowsFront();
    co_await model_.refreshQuotas(true);
    if (addition && cloud->connected.get()) askDriveName(cloud);
    endConnect(cloud);
}

Task<EncryptionState> CloudConnect::signIn(std::shared_ptr<Cloud> cloud, std::optional<SignedIn> given,
                                           std::stop_token stop) {
    const std::string key = cloud->key();
    if (model_.connecting->count(key))
        throw ReadableError("already signing in to " + cloud->name.get() + ". finish that one first.");
    {
        auto inside = model_.connecting.get();
        inside.insert(key);
        model_.connecting.set(inside);
    }
    struct Leave {
        AppModel& model;
        std::string key;
        ~Leave() {
            auto inside = model.connecting.get();
            inside.erase(key);
            model.connecting.set(inside);
        }
    } leave{model_, key};

    std::shared_ptr<CloudAccount> account = cloud->account();
    if (!account) throw ReadableError(std::string("tarvel drive couldn't open its file list on ") +
                                      std::string(texts::thisComputer) + ". restart it and try again.");
    SignedIn signedIn;
    if (given) {
        signedIn = *given;
        auto stage = [account, signedIn] { account->stage(signedIn); };
        co_await model_.background().run(stage);
    } else {
        WebSignIn* browser = &webSignIn_;
        OAuth::OpenURL open = [browser](const std::string& url) { return browser->openInBrowser(url); };
        auto web = [account, open, stop] { return account->signIn(open, stop); };
        signedIn = co_await model_.background().run(web);
    }

    const std::optional<Account> stored = cloud->accountRow();
    auto committed = std::make_shared<std::atomic<bool>>(false);
    std::string email;
    std::exception_ptr failure;
    EncryptionState state = EncryptionState::notSetUp;
    try {
        if (stop.stop_requested()) throw Cancelled();
        email = signedIn.email;
        if (email.empty()) {
            auto ask = [account, stop]() -> std::optional<std::string> {
                try {
                    return account->about(stop).email;
                } catch (...) {
                    return std::nullopt;
                }
            };
            std::optional<std::string> told = co_await model_.background().run(ask);
            email = told.value_or("");
        }
        if (email.empty())
            throw ReadableError("couldn't confirm which " + cloud->name.get() + " account that is. try again.");
        if (stop.stop_requested()) throw Cancelled();
        if (!cloud->hasBootstrap())
            throw ReadableError(std::string("tarvel drive couldn't open its file list on ") +
                                std::string(texts::thisComputer) + ". restart it and try again.");
        state = co_await discover(cloud, signedIn, email, committed, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (committed->load()) {
            co_await markConnected(cloud, email, stored);
        } else {
            auto drop = [account, signedIn] { account->discard(signedIn); };
            co_await model_.background().run(drop);
        }
        std::rethrow_exception(failure);
    }

    co_await markConnected(cloud, email, stored);
    co_await model_.mountIfReady();
    int64_t connectedCount = 0;
    for (const auto& c : model_.clouds.get())
        if (c->connected.get()) ++connectedCount;
    model_.track("cloud_connected",
                 {{"provider", Provider::rawValue(cloud->id().provider)}, {"clouds", connectedCount}});
    if (state == EncryptionState::off && !cloud->encryptionSettled(model_.defaults())) co_return EncryptionState::notSetUp;
    co_return state;
}

Task<EncryptionState> CloudConnect::discover(std::shared_ptr<Cloud> cloud, SignedIn signedIn, std::string email,
                                             std::shared_ptr<std::atomic<bool>> committed, std::stop_token stop) {
    std::vector<Account> others;
    if (cloud->id().provider != CloudProvider::sftp) {
        for (const auto& other : model_.clouds.get()) {
            if (other == cloud || other->id().provider != cloud->id().provider) continue;
            if (std::optional<Account> row = other->accountRow()) others.push_back(*row);
        }
    }
    std::shared_ptr<CloudAccount> account = cloud->account();
    std::shared_ptr<MetadataStore> store = cloud->store();
    const std::filesystem::path scratch = model_.paths().scratchDir(cloud->id());
    AccountBootstrap::DiscoverHooks hooks;
    hooks.beforeSwitching = [store, scratch, email](const Account& row) { checkSwitch(row, store.get(), scratch, email); };
    // Both run on the discovering thread, around the row's save: the tokens go in
    // once the row is saved, the staged ones are rolled back when the save fails, and
    // the flag tells the run whether they are in.
    hooks.afterSaving = [account, signedIn, email, committed] {
        account->commit(signedIn, email);
        committed->store(true);
    };
    hooks.ifSaveFails = [account, committed] {
        account->rollback();
        committed->store(false);
    };
    Background* background = &model_.background();
    std::function<Task<EncryptionState>()> operation = [=]() -> Task<EncryptionState> {
        return discoverOn(*background, account, email, others, hooks, stop);
    };
    EncryptionState state = co_await model_.keyWork().submit<EncryptionState>(operation, stop);
    co_return state;
}

Task<void> CloudConnect::markConnected(std::shared_ptr<Cloud> cloud, std::string email, std::optional<Account> stored) {
    const CloudID id = cloud->id();
    Settings& settings = model_.writableSettings();
    std::optional<Account> now = cloud->accountRow();
    if (now && AccountBootstrap::isDifferentAccount(stored, now->rootId, email)) {
        // The file system is told first; then, right before deleting, the work of the
        // old account is counted again: an edit saved after the switch check must
        // not go with the folders.
        model_.postNotice(Notices::kSignal);
        Paths paths = model_.paths();
        std::shared_ptr<MetadataStore> store = cloud->store();
        auto clear = [paths, id, store] {
            PendingWork work;
            try {
                work = PendingWork::of(store.get(), paths.scratchDir(id));
            } catch (...) {
                work.uploads = 1;
            }
            if (work.any()) return false;
            removeCloudFolders(paths, id);
            return true;
        };
        if (!co_await model_.background().run(clear))
            appLog().info("kept the local folders of {}: work arrived during the switch", pub(id.key()));
        if (!id.isListed()) {
            try {
                settings.rename(id, "");
            } catch (const std::exception& e) {
                appLog().error("could not drop the custom name: {}", pub(e.what()));
            }
            cloud->name.set(settings.displayName(id));
        }
    }
    std::optional<std::string> mail = email;
    cloud->email.set(mail);
    cloud->signedOut.set(false);
    cloud->keyChange.set(std::nullopt);
    cloud->connected.set(true);

    std::vector<CloudID> listed = settings.clouds();
    const bool known = std::find(listed.begin(), listed.end(), id) != listed.end();
    if (id.isListed() && !known) {
        if (id.provider != CloudProvider::sftp) cloud->name.set(email);
        try {
            settings.add(id, cloud->name.get());
        } catch (const std::exception& e) {
            appLog().error("could not list the new account: {}", pub(e.what()));
        }
        std::vector<std::shared_ptr<Cloud>> entries = model_.clouds.get();
        auto after = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if ((*it)->id().provider == id.provider) after = it + 1;
        entries.insert(after, cloud);
        model_.clouds.set(entries);
        if (model_.adding.get() == cloud) model_.adding.set(nullptr);
    } else if (id.isListed() && id.provider != CloudProvider::sftp && stored && !stored->email.empty() &&
               cloud->name.get() == stored->email && stored->email != email) {
        // A folder named after the old address follows the new one.
        renameTopFolder(cloud, email);
    }

    model_.setOnboarded(true);
    model_.observeUploads();
    model_.postNotice(Notices::kSignal);
    startRefresh({settings.folderName(id)});
}

void CloudConnect::endConnect(const std::shared_ptr<Cloud>& cloud) {
    reconnecting.set(std::nullopt);
    run_.reset();
    if (model_.adding.get() == cloud && !cloud->connected.get()) {
        model_.adding.set(nullptr);
        // A failed SFTP server keeps its files for the sheet's next attempt.
        if (cloud->id().provider != CloudProvider::sftp) discardAdded(cloud);
    }
}

void CloudConnect::addAccount(CloudProvider provider) {
    if (running()) return;
    std::shared_ptr<Cloud> cloud = model_.makeCloud(CloudID::fresh(provider));
    model_.adding.set(cloud);
    connect(cloud);
}

void CloudConnect::addSFTPServer(std::shared_ptr<Cloud> like) {
    if (running()) return;
    addingLike.set(like ? like->email.get() : std::nullopt);
    std::shared_ptr<Cloud> cloud = model_.makeCloud(CloudID::freshSFTP());
    model_.adding.set(cloud);
    connect(cloud);
}

namespace {

Task<void> cleanUp(Background& background, std::shared_ptr<Cloud> cloud, Paths paths) {
    const CloudID id = cloud->id();
    std::shared_ptr<CloudAccount> account = cloud->account();
    const bool bootstrap = cloud->hasBootstrap();
    auto work = [account, bootstrap, paths, id] {
        if (account) {
            if (bootstrap) {
                try {
                    account->forget();
                } catch (...) {
                }
            }
            try {
                account->signOut();
            } catch (...) {
            }
        }
        removeCloudFolders(paths, id);
        removeDatabase(paths.dbURL(id));
    };
    co_await background.run(work);
}

}  // namespace

void CloudConnect::cancelAdding() {
    sftpForm.set(nullptr);
    std::shared_ptr<Cloud> added = model_.adding.get();
    if (!added) return;
    if (sameCloud(reconnecting.get(), added->id())) return;
    model_.adding.set(nullptr);
    removeDatabase(model_.paths().dbURL(added->id()));
}

void CloudConnect::discardAdded(std::shared_ptr<Cloud> cloud) {
    if (cloud->connected.get()) return;
    std::vector<CloudID> listed = model_.settings().clouds();
    if (std::find(listed.begin(), listed.end(), cloud->id()) != listed.end()) return;
    start(cleanUp(model_.background(), std::move(cloud), model_.paths()));
}

void CloudConnect::renameTopFolder(const std::shared_ptr<Cloud>& cloud, const std::string& name) {
    Settings& settings = model_.writableSettings();
    const CloudID id = cloud->id();
    if (settings.folderTaken(name, id)) {
        prompts_.showError("\u201c" + name + "\u201d is taken", "another drive's folder in " +
                                                                  std::string(texts::fileManager) +
                                                                  " already has that name. pick another one.");
        return;
    }
    const std::string old = settings.folderName(id);
    try {
        settings.rename(id, name);
    } catch (const std::exception& e) {
        appLog().error("could not rename the folder: {}", pub(e.what()));
        return;
    }
    std::vector<CloudID> listed = settings.clouds();
    const bool known = std::find(listed.begin(), listed.end(), id) != listed.end();
    const std::string clean = trimmed(name);
    cloud->name.set(id.isListed() && !known && !clean.empty() ? clean : settings.displayName(id));
    for (const auto& other : model_.clouds.get())
        if (other != cloud) other->name.set(settings.displayName(other->id()));
    startRefresh({old, settings.folderName(id)});
}

void CloudConnect::askDriveName(const std::shared_ptr<Cloud>& cloud) {
    if (windows_.quitting()) return;
    const std::string current = cloud->name.get();
    NamePrompt prompt;
    prompt.message = "name this " + std::string(cloud->id().provider == CloudProvider::dropbox ? "dropbox" : "google drive") +
                     " account";
    prompt.informative = "this is its folder's name in " + std::string(texts::fileManager) +
                         ". you can change it later in settings \u203a general.";
    prompt.initial = current;
    prompt.save = "save";
    prompt.keep = "keep \u201c" + current + "\u201d";
    std::optional<std::string> answer = windows_.askName(prompt);
    const std::string chosen = answer ? trimmed(*answer) : std::string();
    if (!chosen.empty() && chosen != cloud->name.get()) renameTopFolder(cloud, chosen);
}

void CloudConnect::startRefresh(std::vector<std::string> names) {
    start(refreshTopFolders(std::move(names)));
}

Task<void> CloudConnect::refreshTopFolders(std::vector<std::string> names) {
    std::stop_token stop = refreshes_.get_token();
    std::shared_ptr<bool> alive = alive_;
    for (Duration wait : refreshWaits) {
        try {
            co_await sleepFor(model_.queue(), wait, stop);
        } catch (const Cancelled&) {
            // A wait that ends early still runs its pass: the names must be looked up
            // again whatever ended the wait (unless this object is gone).
        }
        if (!*alive) co_return;
        runPass(names);
    }
}

void CloudConnect::runPass(const std::vector<std::string>& names) {
    const std::filesystem::path mount = model_.mountPoint();
    std::function<bool(const std::filesystem::path&)> onDrive = model_.onDriveCheck();
    auto pass = [mount, onDrive, names] {
        if (mount.empty() || !onDrive(mount)) return;
        std::set<std::string> seen;
        for (const std::string& name : names) {
            if (name.empty() || name.find('/') != std::string::npos || !seen.insert(name).second) continue;
            // Only makes the kernel look the name up again: a folder with content stays.
            ::rmdir((mount / name).c_str());
        }
        const std::filesystem::path marker = mount / DriveVolume::refreshName;
        if (::mkdir(marker.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                appLog().error("top refresh: mkdir errno {}", pub(errno));
                return;
            }
            ::rmdir(marker.c_str());
            if (::mkdir(marker.c_str(), 0700) != 0) return;
        }
        ::rmdir(marker.c_str());
    };
    model_.background().detach(pass);
}

// ---- The windows' key work and sheets

namespace {

// The key screens' ports over the application model: its key queue, its connected
// clouds and the shared alert. The unlock targets `cloud`, else the default
// connected cloud.
class ModelKeyPorts final : public UnlockPorts {
public:
    ModelKeyPorts(AppModel& model, ActionPrompts& prompts, EncryptionChoice& choice, std::shared_ptr<Cloud> cloud)
        : model_(model), prompts_(prompts), choice_(choice), cloud_(std::move(cloud)) {}

    Background& background() override { return model_.background(); }
    Defaults& defaults() override { return model_.writableDefaults(); }
    std::vector<KeyCloud> clouds() override {
        std::vector<KeyCloud> out;
        for (const auto& c : model_.connectedClouds()) {
            std::weak_ptr<Cloud> weak = c;
            out.push_back(KeyCloud{c->id(), c->name.get(), c->signedOut.get(),
                                   c->account() ? c->account()->keys() : nullptr,
                                   [weak]() -> std::optional<Account> {
                                       auto cloud = weak.lock();
                                       return cloud ? cloud->accountRow() : std::nullopt;
                                   }});
        }
        return out;
    }
    std::optional<CloudID> defaultCloud() override {
        auto c = model_.defaultConnectedCloud();
        if (!c || !c->connected.get()) return std::nullopt;
        return c->id();
    }
    Task<void> keyWork(std::function<Task<void>()> work) override {
        return model_.keyWork().submit<void>(std::move(work));
    }
    PendingKeys makeKeys(const std::string& passphrase) override { return AccountBootstrap::prepareKeys(passphrase); }
    void showError(const std::string& title, const std::string& text) override { prompts_.showError(title, text); }

    std::optional<KeyCloud> target() override {
        std::shared_ptr<Cloud> target = cloud_ ? cloud_ : model_.defaultConnectedCloud();
        if (!target) return std::nullopt;
        for (const KeyCloud& c : clouds())
            if (c.id == target->id()) return c;
        return std::nullopt;
    }
    Task<void> recheckEncryption(const CloudID& leaveOut) override {
        return choice_.recheckEncryption(model_.cloud(leaveOut));
    }

private:
    AppModel& model_;
    ActionPrompts& prompts_;
    EncryptionChoice& choice_;
    std::shared_ptr<Cloud> cloud_;
};

}  // namespace

std::shared_ptr<KeyPorts> CloudConnect::keyPorts() {
    return std::make_shared<ModelKeyPorts>(model_, prompts_, encryption_, nullptr);
}

std::shared_ptr<UnlockPorts> CloudConnect::unlockPorts(std::shared_ptr<Cloud> cloud) {
    return std::make_shared<ModelKeyPorts>(model_, prompts_, encryption_, std::move(cloud));
}

namespace {

// The SFTP sheet's ports over the application model and this connect. The saved
// logins of this and the other servers are read on background through their
// accounts, taken when the sheet opens.
class ModelSftpPorts final : public SftpConnectPorts {
public:
    ModelSftpPorts(AppModel& model, CloudConnect& connect, const std::shared_ptr<Cloud>& cloud)
        : model_(model), connect_(connect), self_(cloud->id()), cloud_(cloud) {
        for (const auto& c : model_.clouds.get())
            if (c->id().provider == CloudProvider::sftp && c->account()) accounts_[c->key()] = c->account();
        if (cloud->account()) accounts_[cloud->key()] = cloud->account();
    }

    Background& background() override { return model_.background(); }
    std::optional<SFTPLogin> storedLogin(const CloudID& id) override {
        auto it = accounts_.find(id.key());
        return it == accounts_.end() ? std::nullopt : it->second->storedLogin();
    }
    SFTPTrust probe(const SFTPLogin& login, const std::optional<SFTPLogin>& previous) override {
        return SSHConnect::probe(login, previous);
    }
    SFTPFolderCheck check(const SFTPLogin& login) override { return SSHConnect::check(login); }
    std::string unlockKey(const std::string& key, const std::string& passphrase) override {
        return SFTPLogin::unlocked(key, passphrase);
    }

    std::optional<std::string> rootId(const CloudID& id) override {
        auto c = model_.cloud(id);
        if (!c) return std::nullopt;
        auto row = c->accountRow();
        return row ? std::optional<std::string>(row->rootId) : std::nullopt;
    }
    std::vector<SftpOtherDrive> others() override {
        std::vector<SftpOtherDrive> out;
        for (const auto& c : model_.clouds.get())
            if (c->id().provider == CloudProvider::sftp && !(c->id() == self_)) out.push_back({c->id(), c->name.get()});
        return out;
    }
    std::optional<std::string> reconnecting() override {
        const auto& id = connect_.reconnecting.get();
        if (!id) return std::nullopt;
        auto c = model_.cloud(*id);
        return c ? c->name.get() : std::string();
    }
    bool folderTaken(const std::string& name) override { return model_.settings().folderTaken(name, self_); }
    std::string displayName() override {
        auto c = cloud_.lock();
        return c ? c->name.get() : std::string();
    }
    bool beingAdded() override { return model_.adding.get() && model_.adding.get() == cloud_.lock(); }
    void renameTopFolder(const std::string& name) override {
        if (auto c = cloud_.lock()) connect_.renameTopFolder(c, name);
    }
    void connect(const SignedIn& login) override {
        if (auto c = cloud_.lock()) connect_.connect(c, login);
    }
    std::optional<std::string> takeAddingLike() override {
        std::optional<std::string> like = connect_.addingLike.get();
        connect_.addingLike.set(std::nullopt);
        return like;
    }
    void addLike() override {
        if (auto c = cloud_.lock()) connect_.addSFTPServer(c);
    }
    void done() override { connect_.cancelAdding(); }
    WallTime now() override { return model_.queue().clock().wallNow(); }

private:
    AppModel& model_;
    CloudConnect& connect_;
    const CloudID self_;
    std::weak_ptr<Cloud> cloud_;
    std::map<std::string, std::shared_ptr<CloudAccount>> accounts_;
};

}  // namespace

std::shared_ptr<SftpConnectModel> CloudConnect::sftpSheet(const std::shared_ptr<Cloud>& cloud) {
    SftpSheetCloud sheet;
    sheet.cloud = cloud->id();
    sheet.cloudName = cloud->name.get();
    sheet.cloudEmail = cloud->email.get();
    const char* user = ::getenv("USER");
    sheet.localUser = user ? user : "";
    return SftpConnectModel::make(std::move(sheet),
                                  std::make_shared<ModelSftpPorts>(model_, *this, cloud));
}

}  // namespace tarvel::app
