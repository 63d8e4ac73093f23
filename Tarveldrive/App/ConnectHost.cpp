#include "Tarveldrive/App/ConnectHost.h"

#include "CloudAccess/OAuth.h"
#include "Tarveldrive/Model/Actions/KeyChanges.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/Connect/KeySetupDialog.h"
#include "Tarveldrive/Views/Connect/SecretClipboard.h"
#include "Tarveldrive/Views/Connect/UnlockDialog.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QVBoxLayout>

namespace tarvel::app {

namespace {

// Whether some connected cloud's encryption is locked here, as the summary reads
// once a fresh check has ended (a check that fails reads as not locked).
// Whether some connected cloud is locked here. The summary is read afresh (the settings
// window's card then shows what the palette acts on); when one cloud could not be read
// it says nothing of the others, so they are read one by one.
Task<bool> lockedHere(EncryptionStatus& status) {
    co_await status.refresh();
    if (status.state.get() == EncryptionState::locked) co_return true;
    if (!status.checkFailed.get()) co_return false;
    co_return co_await status.someCloudLocked();
}

}  // namespace

ConnectHost::ConnectHost(ModelHost& host, ActionPrompts& prompts, ConnectProgram& program)
    : host_(host), prompts_(prompts), program_(program) {
    AppModel& model = host_.model();
    clipboard_ = std::make_unique<views::SecretClipboard>(QGuiApplication::clipboard());
    connect_ = std::make_unique<CloudConnect>(model, prompts_, static_cast<ConnectWindows&>(*this),
                                              static_cast<WebSignIn&>(*this));
    signOut_ = std::make_unique<SignOut>(model, prompts_, *connect_);
    subscriptions_.push_back(connect_->sftpForm.observe([this](const std::shared_ptr<Cloud>& c) { sftpFormChanged(c); }));
    subscriptions_.push_back(
        connect_->reconnecting.observe([this](const std::optional<CloudID>& id) { reconnectingChanged(id.has_value()); }));
}

ConnectHost::~ConnectHost() { release(); }

void ConnectHost::release() {
    if (!*alive_) return;
    *alive_ = false;
    subscriptions_.clear();
    for (QDialog* sheet : std::initializer_list<QDialog*>{sftp_, keySheet_, unlockSheet_, phraseSheet_}) {
        if (!sheet) continue;
        sheet->disconnect();
        delete sheet;
    }
    OAuth::setPendingObserver(nullptr);
    helpSubscriptions_.clear();
    help_.reset();
    connect_->stop();
    // A recovery phrase still on the clipboard does not outlive the program.
    if (clipboard_->pending()) clipboard_->clearNow();
}

void ConnectHost::connect(const CloudID& id) {
    if (std::shared_ptr<Cloud> cloud = host_.model().cloud(id)) connect_->connect(cloud);
}

void ConnectHost::addAccount(CloudProvider provider) { connect_->addAccount(provider); }

Task<bool> ConnectHost::encryptionLocked() { return lockedHere(host_.encryption()); }

void ConnectHost::addServer() { connect_->addSFTPServer(); }

void ConnectHost::rename(const CloudID& id, const std::string& name) {
    if (std::shared_ptr<Cloud> cloud = host_.model().cloud(id)) connect_->renameTopFolder(cloud, name);
}

std::optional<CloudID> ConnectHost::reconnecting() { return connect_->reconnecting.get(); }

Subscription ConnectHost::watchConnects(std::function<void()> changed) {
    auto a = std::make_shared<Subscription>(connect_->reconnecting.observe([changed](const auto&) { changed(); }));
    auto b = std::make_shared<Subscription>(connect_->reconnectMessage.observe([changed](const auto&) { changed(); }));
    auto h = std::make_shared<Subscription>(helpChanged_.observe([changed](const auto&) { changed(); }));
    return Subscription([a, b, h] {
        a->cancel();
        b->cancel();
        h->cancel();
    });
}

std::optional<std::string> ConnectHost::reconnectMessage() { return connect_->reconnectMessage.get(); }

std::shared_ptr<KeyOps> ConnectHost::keyOps() {
    std::weak_ptr<bool> alive = alive_;
    return keyChangeOps(host_.model(), prompts_, [this, alive] {
        if (!alive.expired() && *alive.lock()) refreshEncryption();
    });
}

void ConnectHost::signOut(const CloudID& id) {
    std::shared_ptr<Cloud> cloud = host_.model().cloud(id);
    if (!cloud) return;
    // The connected clouds changed: the encryption card reads them again.
    std::weak_ptr<bool> alive = alive_;
    start(signOut_->signOut(std::move(cloud)), [this, alive](std::exception_ptr) {
        if (!alive.expired() && *alive.lock()) refreshEncryption();
    });
}

void ConnectHost::refreshEncryption() { start(host_.encryption().refresh()); }

// ---- The SFTP sheet

void ConnectHost::sftpFormChanged(const std::shared_ptr<Cloud>& cloud) {
    if (sftp_) {
        // Closed by the model: its own close must not cancel the next form.
        views::SftpConnectDialog* old = sftp_;
        sftp_ = nullptr;
        QObject::disconnect(old, &QDialog::rejected, nullptr, nullptr);
        old->close();
    }
    if (!cloud) return;
    QWidget* parent = program_.sheetParent();
    auto sheet = connect_->sftpSheet(cloud);
    auto* dialog =
        new views::SftpConnectDialog(sheet, [this] { connect_->cancelAdding(); }, program_.fileChooser(), parent);
    dialog->setObjectName("sftp-sheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Escape or the window's close: the form goes, and a server still being added with it.
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { connect_->cancelAdding(); });
    sftp_ = dialog;
    dialog->open();
    appLog().info("sftp sheet shown");
}

// ---- The naming question

std::optional<std::string> ConnectHost::askName(const NamePrompt& prompt) {
    QWidget* parent = program_.sheetParent();
    QInputDialog dialog(parent);
    dialog.setObjectName("name-prompt");
    dialog.setWindowTitle(QString::fromStdString(prompt.message));
    dialog.setLabelText(QString::fromStdString(prompt.message + "\n\n" + prompt.informative));
    dialog.setTextValue(QString::fromStdString(prompt.initial));
    dialog.setOkButtonText(QString::fromStdString(prompt.save));
    dialog.setCancelButtonText(QString::fromStdString(prompt.keep));
    if (parent) parent->activateWindow();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
}

// ---- The sign-in line

bool ConnectHost::isPending() { return OAuth::isPending(); }

bool ConnectHost::isPendingInBrowser() { return OAuth::isPendingInBrowser(); }

std::optional<std::string> ConnectHost::continueInBrowser() { return OAuth::continueInBrowser(); }

void ConnectHost::track(const std::string& event, const nlohmann::json& properties) {
    host_.model().track(event, properties);
}

void ConnectHost::reconnectingChanged(bool running) {
    if (!running) {
        helpSubscriptions_.clear();
        help_.reset();
        OAuth::setPendingObserver(nullptr);
        helpChanged_.set(helpChanged_.get() + 1);
        // A sign-in ended: the encryption card reads the clouds again.
        refreshEncryption();
        return;
    }
    if (help_) return;
    AppModel& model = host_.model();
    help_ = std::make_unique<SignInHelp>(model.queue(), static_cast<SignInHelp::Program&>(*this), [this] {
        if (!connect_->running()) return;
        connect_->cancel();
        OAuth::cancelPending();
    });
    auto bump = [this](const auto&) { helpChanged_.set(helpChanged_.get() + 1); };
    helpSubscriptions_.clear();
    helpSubscriptions_.push_back(help_->shown.observe(bump));
    helpSubscriptions_.push_back(help_->moved.observe(bump));
    helpSubscriptions_.push_back(help_->openError.observe(bump));
    // The sign-in's state changes on the sign-in's own thread.
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &model.queue();
    OAuth::setPendingObserver([alive, queue, this] {
        queue->post([alive, this] {
            if (alive.expired() || !*alive.lock()) return;
            if (help_) help_->appear();
            helpChanged_.set(helpChanged_.get() + 1);
        });
    });
    help_->appear();
}

// ---- The encryption sheets

void ConnectHost::openKeySetup() {
    if (keySheet_) {
        keySheet_->raise();
        return;
    }
    QWidget* parent = program_.sheetParent();
    std::shared_ptr<KeySetup> keys = KeySetup::make(connect_->keyPorts());
    auto* dialog = new views::KeySetupDialog(
        keys,
        [this] {
            if (keySheet_) keySheet_->accept();
            refreshEncryption();
        },
        *clipboard_, host_.model().mountPoint(), program_.fileChooser(), parent);
    dialog->setObjectName("key-setup-sheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->addCancel();
    keySheet_ = dialog;
    dialog->open();
}

void ConnectHost::showRecoveryPhrase(const std::string& phrase, std::weak_ptr<NewPhraseOwner> owner) {
    // Newer words replace any still shown: the older ones no longer open anything.
    if (phraseSheet_) {
        phraseSheet_->disconnect();
        delete phraseSheet_;
    }
    QWidget* parent = program_.sheetParent();
    auto* dialog = new views::NewPhraseDialog(phrase, std::move(owner), *clipboard_, host_.model().mountPoint(),
                                              program_.fileChooser(), parent);
    dialog->setObjectName("new-phrase-sheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    phraseSheet_ = dialog;
    dialog->open();
}

void ConnectHost::openUnlock() {
    if (unlockSheet_) {
        unlockSheet_->raise();
        return;
    }
    QWidget* parent = program_.sheetParent();
    std::shared_ptr<UnlockModel> unlock =
        UnlockModel::make(connect_->unlockPorts(host_.encryption().lockedCloud.get()));
    auto* dialog = new views::UnlockDialog(
        unlock,
        [this] {
            if (unlockSheet_) unlockSheet_->accept();
            refreshEncryption();
        },
        parent);
    dialog->setObjectName("unlock-sheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->addCancel();
    unlockSheet_ = dialog;
    dialog->open();
}

void ConnectHost::keepEncryptionOff(std::function<void(std::optional<std::string>)> message) {
    // Skipping queues itself behind the key work before it (queueing it here too would
    // wait for itself).
    std::shared_ptr<KeySetup> keys = KeySetup::make(connect_->keyPorts());
    EncryptionStatus* status = &host_.encryption();
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] { return !alive.expired() && *alive.lock(); };
    // A failure of the queued work as a whole says nothing more here; the set-up's
    // own error is the message.
    start(keys->skipEncryption(),
          [keys, status, live, message](std::exception_ptr) {
              if (!live()) return;
              if (keys->error()) {
                  if (message) message(keys->error());
                  return;
              }
              start(status->refresh(), [keys, live, message](std::exception_ptr) {
                  if (live() && message) message(keys->error());
              });
          });
}

}  // namespace tarvel::app
