#include "Tarveldrive/App/FileVerbs.h"

#include "CloudAccess/ServiceURLs.h"
#include "CloudAccess/TDConfig.h"
#include "CloudStack/AddPick.h"
#include "Dropbox/DropboxAdd.h"
#include "Platform/HttpSession.h"
#include "DriveVolume/DriveVolume.h"
#include "Tarveldrive/Model/App/CoreCloudAccount.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace tarvel::app {

namespace {

namespace fs = std::filesystem;

// The add-from notice as a modal box: "choose files…" (the default) or "cancel", and
// the "don't show this again" box.
AddFromProgram::Answer noticeBox(AppActions& actions, const AddFrom::Notice& notice) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("tarvel drive"), QString::fromStdString(notice.message));
    box.setInformativeText(QString::fromStdString(notice.informative));
    QPushButton* choose = box.addButton(QStringLiteral("choose files\u2026"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(choose);
    box.setEscapeButton(cancel);
    auto* hide = new QCheckBox(QStringLiteral("don't show this again"));
    box.setCheckBox(hide);
    actions.attach(&box);
    box.exec();
    const bool proceed = box.clickedButton() == choose;
    return {proceed, proceed && hide->isChecked()};
}

}  // namespace

FileVerbs::FileVerbs(ModelHost& host, Desktop& desktop, ActionPrompts& prompts, AppActions& actions,
                     UrlRouter& router)
    : host_(host), desktop_(desktop), prompts_(prompts), actions_(actions), share_(host.model(), desktop, prompts) {
    googlePicks_ = std::make_unique<GooglePicks>(GooglePickPorts{
        &host_.model().background(), &host_.queue().clock(), ServiceURLs::googleAccounts(),
        TDConfig::fromMainBundle().googlePickerClientID, &desktop_});
    dropboxPicks_ = std::make_unique<DropboxPicks>(
        host_.queue(), "https://" + ServiceURLs::siteDomain(TDConfig::fromMainBundle()), desktop_, &router);
}

FileVerbs::~FileVerbs() = default;

void FileVerbs::copyShareLinks(const std::vector<fs::path>& files) {
    appLog().info("copy share links of {} files", pub(files.size()));
    if (files.empty()) return;
    std::vector<std::string> paths;
    for (const fs::path& file : files) paths.push_back(file.string());
    start(share_.copyShareLinks(std::move(paths)));
}

void FileVerbs::refuse(const AddFrom::Alert& alert) { prompts_.showError(alert.title, alert.text.value_or("")); }

void FileVerbs::addFromCloud(const fs::path& folder) {
    appLog().info("add from cloud: a folder was picked");
    AppModel& model = host_.model();
    const TDConfig config = TDConfig::fromMainBundle();
    const std::vector<std::shared_ptr<Cloud>> clouds = model.clouds.get();
    std::vector<AddFrom::CloudEntry> entries;
    for (const std::shared_ptr<Cloud>& cloud : clouds)
        entries.push_back({model.settings().folderName(cloud->id()), cloud->connected.get(),
                           AddFrom::offers(cloud->id(), cloud->connected.get(), config.googlePickerClientID,
                                           config.dropboxFullAppKey)});
    // The folder may come as a file:// URL; anything else that is no local path is
    // outside the drive.
    const fs::path local = ShareActions::localPath(folder.string()).value_or(folder);
    const auto found = AddFrom::findCloud(model.mountPoint(), local, entries);
    if (const auto* alert = std::get_if<AddFrom::Alert>(&found)) return refuse(*alert);
    addFrom(clouds[std::get<size_t>(found)], local);
}

AddFromPorts FileVerbs::ports() {
    AppModel& model = host_.model();
    return {&model.background(), &model.writableDefaults(), this};
}

AddFromProgram::Answer FileVerbs::askNotice(const AddFrom::Notice& notice) { return noticeBox(actions_, notice); }

void FileVerbs::showError(const std::string& title, const std::optional<std::string>& text) {
    prompts_.showError(title, text.value_or(""));
}

void FileVerbs::showSummary(const AddFrom::Summary& summary) {
    if (summary.pop) desktop_.playSound("Pop");
    prompts_.showError(summary.title, summary.text);
}

void FileVerbs::postSignal() { host_.model().postNotice("com.tarveldrive.signal"); }

void FileVerbs::track(const std::string& event, const nlohmann::json& properties) {
    host_.model().track(event, properties);
}

void FileVerbs::addFrom(const std::shared_ptr<Cloud>& cloud, const std::optional<fs::path>& folder) {
    AppModel& model = host_.model();
    const std::string word = AddFrom::providerWord(cloud->id().provider);
    const std::optional<Account> account = cloud->accountRow();
    if (auto alert = AddFrom::accountCheck(word, account.has_value(), cloud->signedOut.get())) return refuse(*alert);
    const std::string folderName = model.settings().folderName(cloud->id());
    std::shared_ptr<MetadataStore> store = cloud->store();
    const auto aimed = AddFrom::target(model.cloudFolder(*cloud), folder, folderName, account->rootId,
                                       [store](const std::vector<std::string>& parts) {
                                           return DriveVolume::item(parts, *store);
                                       });
    if (const auto* alert = std::get_if<AddFrom::Alert>(&aimed)) return refuse(*alert);
    const AddFrom::Target target = std::get<AddFrom::Target>(aimed);
    std::set<std::string> taken;
    try {
        taken = AddPick::taken(target.folderId, *store);
    } catch (const std::exception& e) {
        appLog().error("the names in the target folder could not be read: {}", pub(std::string(e.what())));
    }

    AddFromRequest request;
    request.provider = cloud->id().provider;
    request.displayName = target.displayName;
    request.encrypted = account->encryptionEnabled;
    request.cloudEmail = cloud->email.get();
    auto* core = dynamic_cast<CoreCloudAccount*>(cloud->account().get());
    if (request.provider == CloudProvider::sftp || !core)
        return refuse({"nothing to add from for " + folderName, "\u201cadd from\u2026\u201d works with google drive and dropbox."});
    std::shared_ptr<CloudAccount> keep = cloud->account();
    if (request.provider == CloudProvider::google) {
        request.flow = [this, keep, drive = core->drive(), dest = target.folderId, root = account->rootId, taken,
                        email = request.cloudEmail] {
            return googlePicks_->run(drive, dest, root, taken, email);
        };
    } else {
        const auto openInBrowser = [this](const std::string& url) { return desktop_.openUrl(url); };
        // One session for the approval and the moves: the moves use the sign-in the
        // approval just stored.
        const std::shared_ptr<AuthSession> fullSession = core->fullAccessSession();
        request.fullAccess = FullAccess::fromSession(fullSession, openInBrowser);
        // Each app's requests carry its own current token (refreshed by its session).
        auto tokenOf = [](std::shared_ptr<AuthSession> session) {
            return [session] { return session->accessToken(false); };
        };
        auto own = std::make_shared<DropboxAdd>(tokenOf(core->auth()), HttpSession::shared());
        auto full = std::make_shared<DropboxAdd>(tokenOf(fullSession), HttpSession::shared());
        DropboxRun run{request.fullAccess,
                       [keep, own](const std::string& path, std::stop_token stop) { return own->entry(path, stop); },
                       full,
                       target.itemId,
                       taken,
                       request.cloudEmail,
                       store};
        request.flow = [this, run] { return dropboxPicks_->run(host_.model().background(), run); };
    }
    start(AddFrom::run(ports(), std::move(request)));
}

}  // namespace tarvel::app
