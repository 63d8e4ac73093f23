// Connecting, renaming and signing out from the program's settings window (offscreen),
// over a real model in a temporary home: the buttons of the general pane run the
// model's actions against the local OAuth and Google Drive servers (the browser is a
// stand-in that follows the sign-in page), and the SFTP sheet adds a server on a
// private sshd after its host key is trusted in the prompt. Every state reached is
// written to the screenshot folder.
#include "SettingsWindowHarness.h"
#include "Tarveldrive/App/AppUi.h"
#include "Tarveldrive/App/ConnectHost.h"
#include "Tarveldrive/Views/ChosenFiles.h"
#include "Tarveldrive/App/PaletteWiring.h"
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/MountWatchdog.h"
#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "CloudAccess/Keychain.h"
#include "CloudAccess/OAuth.h"
#include "Encryption/KeyBundle.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SshdFixture.h"
#include "fakes/FakeBrowser.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/ScopedConfig.h"
#include "support/Eventually.h"
#include "support/BuildPaths.h"

#include "../RecordingSounds.h"
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <unistd.h>
#include <mutex>

namespace tarvel::app {
namespace {

using tarvel::testing::eventually;

constexpr const char* kClient = "local-client";
constexpr const char* kPassphrase = "correct horse battery";
constexpr const char* kNewPassphrase = "a staple for the battery";

// Holds the browser stand-in until the test lets it go.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

std::vector<QLabel*> labels(QWidget* root, const QString& text) {
    std::vector<QLabel*> out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisible()) out.push_back(l);
    return out;
}

// The row of the general pane titled `title`.
views::Row* rowTitled(QWidget* pane, const QString& title) {
    for (QLabel* l : labels(pane, title))
        for (QWidget* w = l->parentWidget(); w; w = w->parentWidget())
            if (auto* row = dynamic_cast<views::Row*>(w)) return row;
    return nullptr;
}

QAbstractButton* buttonIn(QWidget* root, const QString& text) {
    if (!root) return nullptr;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

// What a row shows, for a failure's message: its detail and its buttons.
std::string describe(views::Row* row) {
    if (!row) return "no such row";
    std::string out = row->detailLabel() ? "detail \"" + row->detailLabel()->text().toStdString() + "\"" : "no detail";
    for (QAbstractButton* b : row->findChildren<QAbstractButton*>())
        out += ", button \"" + b->text().toStdString() + "\"" + (b->isVisible() ? "" : " (hidden)") +
               (b->isEnabled() ? "" : " (disabled)");
    return out;
}

// The first error text under `root` that says something (the class has no meta-object,
// so it is told by its dynamic type), or by `name` when given.
views::ErrorText* errorText(QWidget* root, const QString& name = {}) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        auto* error = dynamic_cast<views::ErrorText*>(w);
        if (!error) continue;
        if (name.isEmpty() ? !error->text().isEmpty() && error->isVisible() : error->objectName() == name) return error;
    }
    return nullptr;
}

// The visible widget named `name` under `root` (a rebuilt pane may still hold the
// hidden one it replaced).
template <class W>
W* shownChild(QWidget* root, const char* name) {
    for (W* w : root->findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

// A message box shown now, with its text.
QMessageBox* messageBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The palette's side of the program as the shell gives it: the connect actions and
// the lock are this host's; nothing else is asked here.
struct ConnectsPaletteProgram final : PaletteProgram {
    ConnectHost& connects;
    explicit ConnectsPaletteProgram(ConnectHost& c) : connects(c) {}
    void terminate() override {}
    void setQuitConfirmed() override {}
    bool runPostponedRelaunch() override { return false; }
    bool relaunchWaiting() override { return false; }
    void checkForUpdates() override {}
    Task<bool> encryptionLocked() override { return connects.encryptionLocked(); }
    std::vector<LessonOffer> lessons() override { return {}; }
    void startLesson(const std::string&) override {}
    void reconnect(const CloudID& id) override { connects.reconnect(id); }
    void addAccount(CloudProvider provider) override { connects.addAccount(provider); }
    std::optional<Anchor> trayAnchor() override { return std::nullopt; }
    tarvel::testing::RecordingSounds recordedSounds;
    SoundPlayer& sounds() override { return recordedSounds; }
    bool compositing() override { return false; }
};

class ConnectHostTest : public SettingsWindowHarness {
protected:
    // The program around the host: the settings window carries the sheets, and the
    // browser is the stand-in (a connect's own open, on background, held while the
    // test holds the gate; the sign-in line's, on the main thread, never).
    struct ConnectSide final : ConnectProgram {
        ConnectHostTest& test;
        views::ChosenFiles files;
        explicit ConnectSide(ConnectHostTest& t) : test(t) {}
        QWidget* sheetParent() override { return test.settings->window(); }
        void bringWindowsFront() override { ++test.fronts; }
        bool openInBrowser(const std::string& url) override {
            const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            if (std::shared_ptr<Gate> held = test.gate; held && !onMain) held->wait();
            return test.browser.open(url);
        }
        bool quitting() override { return false; }
        views::FileChooser& fileChooser() override { return files; }
    };
    std::unique_ptr<ConnectSide> connectProgram;
    std::atomic<int> fronts{0};

    tarvel::testing::FakeOAuthServer oauth;
    std::unique_ptr<tarvel::testing::FakeGoogleDrive> drive;
    std::unique_ptr<tarvel::testing::FakeDropbox> dropbox;
    std::unique_ptr<tarvel::testing::ScopedConfig> config;
    tarvel::testing::FakeBrowser browser;
    std::shared_ptr<Gate> gate;

    void SetUp() override {
        SettingsWindowHarness::SetUp();
        oauth.addClient({kClient, "", {"http://127.0.0.1/oauth2redirect", "https://tarveldrive.com/auth/dropbox"}});
        oauth.setEmail(std::string("ann@example.com"));
        oauth.setGrantedScope(std::string("openid email https://www.googleapis.com/auth/drive.file"));
        tarvel::testing::FakeGoogleDrive::Options options;
        options.email = "ann@example.com";
        options.acceptToken = [this](const std::string& token) { return oauth.isValidAccessToken(token); };
        drive = std::make_unique<tarvel::testing::FakeGoogleDrive>(options);
        tarvel::testing::FakeDropbox::Options dropboxOptions;
        dropboxOptions.email = "ann@example.com";
        dropboxOptions.acceptToken = options.acceptToken;
        dropboxOptions.tokens = &oauth;
        dropbox = std::make_unique<tarvel::testing::FakeDropbox>(dropboxOptions);
        config = std::make_unique<tarvel::testing::ScopedConfig>(
            home() / "config.json", nlohmann::json{{"TDGoogleAPIURL", drive->baseURL()},
                                                   {"TDGoogleOAuthURL", oauth.baseURL()},
                                                   {"TDGoogleAccountsURL", oauth.baseURL()},
                                                   {"TDGoogleClientID", kClient},
                                                   // The OAuth fake's page is Dropbox's sign-in page too.
                                                   {"TDDropboxAPIURL", dropbox->apiURL()},
                                                   {"TDDropboxContentURL", dropbox->contentURL()},
                                                   {"TDDropboxWebURL", oauth.baseURL()},
                                                   {"TDDropboxAppKey", kClient},
                                                   // The suite's tests share one keyring: keep this test's
                                                   // secrets apart from the others' same accounts.
                                                   {"TDKeychainGroup", home().string()}});
        program.settingsOnAsk = true;
        makeApp();
        // A first start with nothing set up sends the set-up to the settings window,
        // whose checklist then stays until the drive is on.
        host->model().writableDefaults().set("setupInSettings", true);
        connectProgram = std::make_unique<ConnectSide>(*this);
        connects = std::make_unique<ConnectHost>(*host, *prompts, *connectProgram);
        makeWindow(*connects);
        settings->open("general");
        settle();
    }
    void TearDown() override {
        SettingsWindowHarness::TearDown();
        config.reset();
    }
    void beforeSettingsGo() override {
        OAuth::cancelPending();
        if (gate) gate->open();
        if (ui) ui->usePalette(nullptr);
        wiring.reset();
        ui.reset();
    }
    void beforeModelGoes() override { connects->release(); }
    void afterModelWent() override {
        connects.reset();
        connectProgram.reset();
    }
    bool until(const std::function<bool()>& done) {
        return eventually([&] {
            settle();
            return done();
        });
    }
    QWidget* pane() { return settings->window()->paneWidget(); }
    AppModel& model() { return host->model(); }
    bool idle() { return until([&] { return !connects->connector().running(); }); }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        button->click();
        settle();
    }
    void shot(const std::string& name) { tarvel::testing::saveScreenshot(*settings->window(), name); }
    // The window scrolled to `shown` first.
    void shotAt(QWidget* shown, const std::string& name) {
        for (QWidget* w = shown ? shown->parentWidget() : nullptr; w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(shown);
                break;
            }
        settle();
        shot(name);
    }
    // Connects the default Google Drive from the checklist's button.
    void connectDefault() {
        click(buttonIn(pane(), "google drive"));
        ASSERT_TRUE(idle());
        ASSERT_TRUE(model().cloud(CloudID::google)->connected.get())
            << connects->connector().reconnectMessage.get().value_or("");
        ASSERT_TRUE(until([&] {
            views::Row* row = rowTitled(pane(), "google drive");
            return row && row->detailLabel() && row->detailLabel()->text() == "ann@example.com";
        }));
    }
    // "turn on…" opens the key set-up over the settings window; once the words are
    // marked saved, the sheet closes and the encryption reads unlocked.
    void setUpKey() {
        ASSERT_TRUE(until([&] { return host->encryption().state.get() == EncryptionState::notSetUp; }));
        ASSERT_TRUE(until([&] { return buttonIn(pane(), "turn on…") != nullptr; }));
        click(buttonIn(pane(), "turn on…"));
        views::KeySetupDialog* sheet = connects->keySheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->parentWidget(), settings->window());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        click(buttonIn(pane(), "turn on…"));
        EXPECT_EQ(connects->keySheet(), sheet) << "one sheet at a time";
        for (QLineEdit* field : {sheet->firstField(), sheet->secondField()}) {
            field->setText(kPassphrase);
            Q_EMIT field->textEdited(field->text());
        }
        settle();
        tarvel::testing::saveScreenshot(*sheet, "connect-key-setup-form");
        click(sheet->createButton());
        ASSERT_TRUE(until([&] { return sheet->phraseView() && sheet->phraseView()->isVisible(); }));
        tarvel::testing::saveScreenshot(*sheet, "connect-key-setup-phrase");
        words = sheet->phraseView()->phrase();
        auto* saved = sheet->phraseView()->findChild<QCheckBox*>();
        ASSERT_TRUE(saved);
        saved->click();
        click(sheet->continueButton());
        ASSERT_TRUE(until([&] { return !connects->keySheet(); })) << "done closes the sheet";
        ASSERT_TRUE(until([&] { return host->encryption().state.get() == EncryptionState::unlocked; }));
    }
    // Three connected Google Drive accounts on the one server, each with a key file of
    // its own that wraps the master key the first one made. Each new account's drive
    // gets a folder of its own while the earlier ones are in the trash, and follows the
    // first one's key once they are back.
    void threeSharingOneKey() {
        connectDefault();
        setUpKey();
        for (const auto& [name, email] : {std::pair{"work", "bob@example.com"}, std::pair{"home", "cat@example.com"}}) {
            std::vector<std::string> roots;
            for (const auto& c : model().connectedClouds()) roots.push_back(c->accountRow()->rootId);
            for (const std::string& root : roots) drive->trashElsewhere(root);
            oauth.setEmail(std::string(email));
            answerNameWith(QString(name));
            ASSERT_TRUE(until([&] {
                QAbstractButton* add = buttonIn(pane(), "add another account…");
                return add && add->isEnabled();
            }));
            click(buttonIn(pane(), "add another account…"));
            ASSERT_TRUE(idle());
            ASSERT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
            for (const std::string& root : roots) drive->restoreElsewhere(root);
        }
        ASSERT_EQ(model().connectedClouds().size(), 3u);
        // While the first drive's folder was in the trash its key read as locked, so
        // the new ones could not follow it yet: they do now, as after an unlock.
        start(connects->connector().encryption().recheckEncryption(model().cloud(CloudID::google)),
              [this](std::exception_ptr) { start(host->encryption().refresh()); });
        ASSERT_TRUE(until([&] {
            for (const auto& c : model().connectedClouds()) {
                std::optional<Account> row = c->accountRow();
                if (!row || !row->metaId) return false;
            }
            return host->encryption().state.get() == EncryptionState::unlocked;
        })) << [&] {
            std::string out;
            for (const auto& c : model().connectedClouds()) {
                std::optional<Account> row = c->accountRow();
                out += c->name.get() + (row && row->metaId ? " has a key file; " : " has none; ");
            }
            return out + host->encryption().loadError.get().value_or("") + " state " +
                   std::to_string(host->encryption().state.get() ? int(*host->encryption().state.get()) : -1);
        }();
        std::set<std::string> files;
        for (const auto& c : model().connectedClouds()) {
            files.insert(*c->accountRow()->metaId);
            ASSERT_TRUE(opens(*c, RecoveryPhrase{words})) << c->name.get();
            ASSERT_TRUE(opens(*c, Passphrase{kPassphrase})) << c->name.get();
        }
        ASSERT_EQ(files.size(), 3u) << "a key file each";
        // The encryption card (rather than the checklist's step) offers the key changes.
        settings->context().clouds.markChecklistDone();
        settings->window()->panes().select("help");
        settings->window()->panes().select("general");
        ASSERT_TRUE(until([&] { return buttonIn(pane(), "new key…") != nullptr; }));
    }
    // Whether the cloud's key file on the server opens with `secret` to the master
    // key this computer keeps for the default cloud.
    template <class Secret>
    bool opens(const Cloud& cloud, const Secret& secret) {
        std::optional<Account> row = cloud.accountRow();
        if (!row || !row->metaId) return false;
        std::optional<tarvel::testing::FakeGoogleDrive::File> file = drive->file(*row->metaId);
        std::optional<SymmetricKey> key =
            model().cloud(CloudID::google)->account()->keys()->bootstrap()->masterKey();
        if (!file || !key) return false;
        try {
            return nlohmann::json::parse(file->content).get<KeyBundle>().unlock(secret) == *key;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::shared_ptr<Cloud> cloudNamed(const std::string& name) {
        for (const auto& c : model().connectedClouds())
            if (c->name.get() == name) return c;
        return nullptr;
    }
    // Presses `button` in the next message box that shows (a modal question).
    void answerBoxWith(const QString& button) {
        auto* timer = new QTimer(qt.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, button] {
            QMessageBox* box = messageBox();
            if (!box) return;
            tarvel::testing::saveScreenshot(*box, "connect-new-key-question");
            if (QAbstractButton* b = buttonIn(box, button)) b->click();
            timer->deleteLater();
        });
        timer->start(10);
    }
    // Closes the next alert that shows (it runs modally, so the action that raised it
    // returns only then), keeping its text and a picture of it as `shotName`.
    void closeNextAlert(const std::string& shotName) {
        auto* timer = new QTimer(qt.get());
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, shotName] {
            QMessageBox* box = messageBox();
            if (!box || !box->button(QMessageBox::Ok)) return;
            alertsSeen.push_back(box->text().toStdString());
            tarvel::testing::saveScreenshot(*box, shotName);
            box->button(QMessageBox::Ok)->click();
            timer->deleteLater();
        });
        timer->start(10);
    }
    std::vector<std::string> alertsSeen;
    // Types the new passphrase twice into the card's form and presses "change".
    void changePassphraseTo(const QString& passphrase) {
        for (const char* name : {"pass1", "pass2"}) {
            auto* field = shownChild<QLineEdit>(pane(), name);
            ASSERT_TRUE(field) << name;
            field->setText(passphrase);
            settle();
        }
        click(shownChild<QAbstractButton>(pane(), "change-passphrase"));
    }
    std::optional<std::string> keyChangeMessage() {
        auto* line = shownChild<QLabel>(pane(), "key-change-message");
        return line ? std::optional<std::string>(line->text().toStdString()) : std::nullopt;
    }
    // Answers the naming question of a new account with `name` (none: keeps the name).
    // `whileAsked` runs once the question is up.
    void answerNameWith(std::optional<QString> name, std::function<void()> whileAsked = {}) {
        auto* timer = new QTimer(qt.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, name, whileAsked] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                if (!dialog || dialog->objectName() != "name-prompt" || !dialog->isVisible()) continue;
                tarvel::testing::saveScreenshot(*dialog, "connect-name-prompt");
                if (whileAsked) whileAsked();
                if (name) {
                    dialog->setTextValue(*name);
                    dialog->accept();
                } else {
                    dialog->reject();
                }
                timer->deleteLater();
                return;
            }
        });
        timer->start(10);
    }

    // The Google Drive account added beside the default one (none yet).
    std::shared_ptr<Cloud> addedGoogle() {
        for (const auto& c : model().clouds.get())
            if (c->id().provider == CloudProvider::google && c->id().isListed()) return c;
        return nullptr;
    }
    // The palette as the program wires it: its reconnect, add-account and lock hooks
    // filled by this host.
    Palette& palette() {
        if (!wiring) {
            ui = std::make_unique<AppUi>(*actions, *prompts, [] { return true; });
            ui->wire(settings.get(), nullptr);
            paletteProgram = std::make_unique<ConnectsPaletteProgram>(*connects);
            wiring = std::make_unique<PaletteWiring>(model(), *ui, *actions, *paletteProgram);
            ui->usePalette(wiring.get());
            wiring->makeHud();
            wiring->wirePalette();
        }
        return wiring->palette();
    }
    // The palette's row `id` as listed now.
    std::optional<PaletteRow> paletteRow(const std::string& id) {
        for (const PaletteRow& row : palette().rows())
            if (row.id == id) return row;
        return std::nullopt;
    }
    // Opens the palette afresh (its lock is read at each opening).
    void reopenPalette() {
        palette().close(false);
        palette().open(std::nullopt);
        settle();
    }

    std::unique_ptr<ConnectHost> connects;
    std::unique_ptr<AppUi> ui;
    std::unique_ptr<ConnectsPaletteProgram> paletteProgram;
    std::unique_ptr<PaletteWiring> wiring;
    // The recovery words the key set-up showed.
    std::string words;
};

TEST_F(ConnectHostTest, TheChecklistsButtonSignsInThroughTheBrowserAndTheRowShowsTheAccount) {
    shot("connect-not-connected");
    gate = std::make_shared<Gate>();
    click(buttonIn(pane(), "google drive"));
    // While the browser has the sign-in page: the button is busy, the help line says
    // where the sign-in is, and every other cloud button waits.
    ASSERT_TRUE(until([&] { return OAuth::isPending() && pane()->findChild<QWidget*>("sign-in-help"); }));
    ASSERT_TRUE(until([&] { return !labels(pane(), "finish signing in in your browser.").empty(); }));
    EXPECT_TRUE(buttonIn(pane(), "open it again"));
    QAbstractButton* server = buttonIn(pane(), "sftp server");
    EXPECT_TRUE(!server || !server->isEnabled()) << "one connect at a time";
    shot("connect-signing-in");
    gate->open();

    ASSERT_TRUE(idle());
    std::shared_ptr<Cloud> google = model().cloud(CloudID::google);
    EXPECT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
    ASSERT_TRUE(google->connected.get());
    EXPECT_EQ(google->email.get(), "ann@example.com");
    ASSERT_EQ(browser.opened().size(), 1u);
    EXPECT_EQ(browser.authorizations()[0].rfind(oauth.baseURL(), 0), 0u);
    ASSERT_TRUE(until([&] { return !pane()->findChild<QWidget*>("sign-in-help"); })) << "the line goes with the run";
    views::Row* row = rowTitled(pane(), "google drive");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->detailLabel());
    EXPECT_EQ(row->detailLabel()->text(), "ann@example.com");
    EXPECT_TRUE(buttonIn(row, "sign out…"));
    shot("connect-connected");
}

// "open it again" on the line under the clouds hands the waiting sign-in to the
// browser once more (its first page may have been closed) and tells the analytics;
// the sign-in then finishes there and the windows come forward.
TEST_F(ConnectHostTest, TheSignInLineOpensTheWaitingSignInInTheBrowserAgain) {
    gate = std::make_shared<Gate>();
    click(buttonIn(pane(), "google drive"));
    ASSERT_TRUE(until([&] { return buttonIn(pane()->findChild<QWidget*>("sign-in-help"), "open it again"); }));
    const int before = fronts;
    click(buttonIn(pane()->findChild<QWidget*>("sign-in-help"), "open it again"));
    EXPECT_EQ(std::count(program.events.begin(), program.events.end(), "sign_in_browser_fallback"), 1);
    gate->open();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(model().cloud(CloudID::google)->connected.get());
    const std::vector<std::string> opened = browser.opened();
    ASSERT_EQ(opened.size(), 2u) << "the line's open, then the connect's own";
    auto page = [](const std::string& url) { return url.substr(0, url.rfind('/')); };
    EXPECT_EQ(page(opened[0]), page(opened[1])) << "the one sign-in's start page";
    EXPECT_GT(fronts, before);
}

// "cancel" on the line ends the connect and its waiting sign-in, and leaves no
// message.
TEST_F(ConnectHostTest, TheSignInLinesCancelEndsTheConnect) {
    gate = std::make_shared<Gate>();
    click(buttonIn(pane(), "google drive"));
    ASSERT_TRUE(until([&] { return buttonIn(pane()->findChild<QWidget*>("sign-in-help"), "cancel"); }));
    click(buttonIn(pane()->findChild<QWidget*>("sign-in-help"), "cancel"));
    ASSERT_TRUE(until([&] { return !OAuth::isPending(); }));
    gate->open();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(model().cloud(CloudID::google)->connected.get());
    EXPECT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
    ASSERT_TRUE(until([&] { return !pane()->findChild<QWidget*>("sign-in-help"); }));
}

TEST_F(ConnectHostTest, TheDropboxButtonSignsInAgainstTheLocalDropbox) {
    click(buttonIn(pane(), "dropbox"));
    ASSERT_TRUE(idle());
    std::shared_ptr<Cloud> cloud = model().cloud(CloudID::dropbox);
    EXPECT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
    ASSERT_TRUE(cloud->connected.get());
    EXPECT_EQ(cloud->email.get(), "ann@example.com");
    ASSERT_EQ(browser.opened().size(), 1u);
    EXPECT_EQ(browser.authorizations()[0].rfind(oauth.baseURL(), 0), 0u);
    EXPECT_GE(dropbox->count("users/get_current_account"), 1u) << "the account is read from the service";
    EXPECT_FALSE(model().cloud(CloudID::google)->connected.get()) << "only the cloud asked for";
    ASSERT_TRUE(until([&] {
        views::Row* row = rowTitled(pane(), "dropbox");
        return row && row->detailLabel() && row->detailLabel()->text() == "ann@example.com";
    }));
    shot("connect-dropbox-connected");
}

TEST_F(ConnectHostTest, AFailedSignInLeavesItsMessageUnderTheClouds) {
    oauth.setEmail(std::string(""));
    drive.reset();  // nothing answers for the account's address either
    click(buttonIn(pane(), "google drive"));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(model().cloud(CloudID::google)->connected.get());
    ASSERT_TRUE(connects->connector().reconnectMessage.get());
    ASSERT_TRUE(until([&] { return errorText(pane(), "reconnect-message") != nullptr; }));
    EXPECT_EQ(errorText(pane(), "reconnect-message")->text().toStdString(),
              *connects->connector().reconnectMessage.get());
    shot("connect-failed");
}

TEST_F(ConnectHostTest, AnAddedAccountIsNamedRenamedRefusedATakenNameAndSignedOut) {
    connectDefault();
    const std::string taken = model().settings().folderName(CloudID::google);

    // A second Google Drive account: asked its name, listed under the first. One
    // server plays both accounts' drives: the first one's folder leaves it, so the
    // second account's drive gets a folder of its own.
    drive->removeElsewhere(model().cloud(CloudID::google)->accountRow()->rootId);
    oauth.setEmail(std::string("bob@example.com"));
    // The connect runs until the question is answered: the other account's buttons wait.
    bool othersWaited = false;
    answerNameWith(QString("  work  "), [&] {
        QApplication::processEvents();
        QAbstractButton* other = buttonIn(rowTitled(pane(), "google drive"), "sign out…");
        othersWaited = other && !other->isEnabled();
    });
    click(buttonIn(pane(), "add another account…"));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
    std::shared_ptr<Cloud> added = addedGoogle();
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->connected.get());
    EXPECT_EQ(added->name.get(), "work") << "the prompt's answer, trimmed";
    EXPECT_TRUE(othersWaited) << "while the question was up, the other account's sign-out was disabled";
    ASSERT_TRUE(until([&] { return rowTitled(pane(), "work") != nullptr; }));
    shot("connect-added-account");

    // A name another cloud's folder has is refused with the alert; nothing changes.
    click(buttonIn(rowTitled(pane(), "work"), "rename…"));
    auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(ask);
    ask->setTextValue(QString::fromStdString(taken));
    closeNextAlert("connect-rename-taken");
    ask->accept();
    ASSERT_TRUE(until([&] { return !alertsSeen.empty(); }));
    EXPECT_EQ(alertsSeen, std::vector<std::string>{"\u201c" + taken + "\u201d is taken"});
    EXPECT_EQ(added->name.get(), "work");

    click(buttonIn(rowTitled(pane(), "work"), "rename…"));
    ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(ask);
    ask->setTextValue("projects");
    ask->accept();
    ASSERT_TRUE(until([&] { return rowTitled(pane(), "projects") != nullptr; }));
    EXPECT_EQ(model().settings().folderName(added->id()), "projects");
    EXPECT_FALSE(rowTitled(pane(), "work"));

    // Sign-out asks first; confirmed, the listed account leaves the rows and settings.
    click(buttonIn(rowTitled(pane(), "projects"), "sign out…"));
    QMessageBox* box = messageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle().toStdString(), "sign out of projects?");
    EXPECT_EQ(box->text().toStdString().rfind("its drive disappears", 0), 0u) << box->text().toStdString();
    tarvel::testing::saveScreenshot(*box, "connect-sign-out-question");
    QAbstractButton* yes = buttonIn(box, "sign out");
    ASSERT_TRUE(yes);
    yes->click();
    ASSERT_TRUE(until([&] { return rowTitled(pane(), "projects") == nullptr; }));
    const std::vector<CloudID> listed = model().settings().clouds();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), added->id()), listed.end());
    EXPECT_FALSE(added->connected.get());
    EXPECT_TRUE(model().cloud(CloudID::google)->connected.get()) << "the other account stays";

    // The default account stays in the list, not connected.
    QAbstractButton* signOutDefault = buttonIn(rowTitled(pane(), "google drive"), "sign out…");
    ASSERT_TRUE(signOutDefault) << describe(rowTitled(pane(), "google drive"));
    click(signOutDefault);
    box = messageBox();
    ASSERT_TRUE(box);
    yes = buttonIn(box, "sign out");
    ASSERT_TRUE(yes);
    yes->click();
    ASSERT_TRUE(until([&] { return !model().cloud(CloudID::google)->connected.get(); }));
    ASSERT_TRUE(until([&] {
        views::Row* row = rowTitled(pane(), "google drive");
        return row && row->detailLabel() && row->detailLabel()->text() == "not connected";
    }));
    shot("connect-signed-out");
}

TEST_F(ConnectHostTest, ASignOutWithAnUploadPendingIsRefusedAndChangesNothing) {
    connectDefault();
    std::shared_ptr<Cloud> google = model().cloud(CloudID::google);
    Upload pending;
    pending.id = "u1";
    pending.name = "draft.txt";
    pending.parentId = google->accountRow()->rootId;
    google->store()->saveUpload(pending);
    click(buttonIn(rowTitled(pane(), "google drive"), "sign out…"));
    QMessageBox* box = messageBox();
    ASSERT_TRUE(box);
    closeNextAlert("connect-sign-out-refused");
    buttonIn(box, "sign out")->click();
    ASSERT_TRUE(until([&] { return !alertsSeen.empty(); }));
    EXPECT_EQ(alertsSeen, std::vector<std::string>{"can't sign out of google drive yet"});
    EXPECT_TRUE(google->connected.get());
    EXPECT_TRUE(google->account()->isSignedIn());
}

// "turn on…" opens the key set-up over the settings window; once the words are
// marked saved, the key file is on the server and the encryption reads unlocked.
TEST_F(ConnectHostTest, TurningEncryptionOnRunsTheKeySetUpSheet) {
    connectDefault();
    setUpKey();
    std::optional<Account> row = model().cloud(CloudID::google)->accountRow();
    ASSERT_TRUE(row && row->metaId);
    EXPECT_TRUE(drive->file(*row->metaId)) << "the key file is on the server";
}

// With the key's copy on this computer gone, the card offers "unlock…": its sheet
// takes the passphrase and the files read unlocked again.
TEST_F(ConnectHostTest, ALockedCloudIsUnlockedThroughItsSheet) {
    connectDefault();
    setUpKey();
    Keychain("com.tarveldrive", home().string(), model().paths().secretsDir()).remove(CloudID::google.masterKeyName());
    start(host->encryption().refresh());
    ASSERT_TRUE(until([&] { return host->encryption().state.get() == EncryptionState::locked; }));
    ASSERT_TRUE(until([&] { return buttonIn(pane(), "unlock…") != nullptr; }));
    click(buttonIn(pane(), "unlock…"));
    views::UnlockDialog* sheet = connects->unlockSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parentWidget(), settings->window());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->passphraseField()->setText("not the passphrase");
    Q_EMIT sheet->passphraseField()->textEdited(sheet->passphraseField()->text());
    click(sheet->unlockButton());
    ASSERT_TRUE(until([&] { return errorText(sheet) != nullptr; }));
    EXPECT_EQ(connects->unlockSheet(), sheet) << "a wrong passphrase keeps the sheet";
    tarvel::testing::saveScreenshot(*sheet, "connect-unlock-refused");
    sheet->passphraseField()->setText(kPassphrase);
    Q_EMIT sheet->passphraseField()->textEdited(sheet->passphraseField()->text());
    click(sheet->unlockButton());
    ASSERT_TRUE(until([&] { return !connects->unlockSheet(); }));
    ASSERT_TRUE(until([&] { return host->encryption().state.get() == EncryptionState::unlocked; }));
}

// "make a new key" and "change" on the encryption card reach every connected cloud
// sharing the master key: afterwards the old secrets open none of the three key
// files and the new ones open all three.
TEST_F(ConnectHostTest, ANewKeyAndANewPassphraseReachEveryConnectedCloud) {
    ASSERT_NO_FATAL_FAILURE(threeSharingOneKey());
    shotAt(buttonIn(pane(), "new key…"), "connect-encryption-three-clouds");
    const std::string oldWords = words;

    answerBoxWith("make new key");
    click(buttonIn(pane(), "new key…"));
    ASSERT_TRUE(until([&] { return connects->phraseSheet() != nullptr; }));
    views::NewPhraseDialog* sheet = connects->phraseSheet();
    EXPECT_EQ(sheet->parentWidget(), settings->window());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    const std::string newWords = sheet->phraseView()->phrase();
    EXPECT_NE(newWords, oldWords);
    EXPECT_FALSE(sheet->doneButton()->isEnabled()) << "done waits for the words to be marked saved";
    tarvel::testing::saveScreenshot(*sheet, "connect-new-recovery-key");
    for (const auto& c : model().connectedClouds()) {
        EXPECT_FALSE(opens(*c, RecoveryPhrase{oldWords})) << c->name.get();
        EXPECT_TRUE(opens(*c, RecoveryPhrase{newWords})) << c->name.get();
    }
    sheet->phraseView()->findChild<QCheckBox*>()->click();
    click(sheet->doneButton());
    ASSERT_TRUE(until([&] { return !connects->phraseSheet(); }));
    EXPECT_FALSE(keyChangeMessage()) << "no cloud left over: " << keyChangeMessage().value_or("");

    ASSERT_NO_FATAL_FAILURE(changePassphraseTo(kNewPassphrase));
    ASSERT_TRUE(until([&] {
        return keyChangeMessage() == "passphrase changed. use the new one on other computers and the web.";
    })) << keyChangeMessage().value_or("");
    shotAt(shownChild<QLabel>(pane(), "key-change-message"), "connect-passphrase-changed");
    for (const auto& c : model().connectedClouds()) {
        EXPECT_FALSE(opens(*c, Passphrase{kPassphrase})) << c->name.get();
        EXPECT_TRUE(opens(*c, Passphrase{kNewPassphrase})) << c->name.get();
        EXPECT_TRUE(opens(*c, RecoveryPhrase{newWords})) << "the words stay: " << c->name.get();
    }
    ASSERT_TRUE(shownChild<QLineEdit>(pane(), "pass1"));
    EXPECT_EQ(shownChild<QLineEdit>(pane(), "pass1")->text(), "") << "the fields empty on success";
    EXPECT_EQ(host->encryption().state.get(), EncryptionState::unlocked);
}

// A cloud whose key file cannot be updated is named under the card; the others
// changed. When the change itself fails, the alert says so and the encryption status
// is read again.
// The sheet with new words tells whoever made them of its "saved" toggle and its
// "done"; closed any other way, that it was dismissed.
TEST_F(ConnectHostTest, TheNewWordsSheetReportsToItsOwner) {
    struct Owner final : NewPhraseOwner {
        std::vector<std::string> heard;
        void savedChanged(bool on) override { heard.push_back(on ? "saved" : "not saved"); }
        void phraseDone() override { heard.push_back("done"); }
        void phraseDismissed() override { heard.push_back("dismissed"); }
    };
    auto owner = std::make_shared<Owner>();
    const std::string words = "abandon ability able about above absent absorb abstract absurd abuse access accident "
                              "account accuse achieve acid acoustic acquire across act action actor actress actual";
    connects->showRecoveryPhrase(words, owner);
    ASSERT_TRUE(until([&] { return connects->phraseSheet() != nullptr; }));
    views::NewPhraseDialog* sheet = connects->phraseSheet();
    auto* saved = sheet->phraseView()->findChild<QCheckBox*>();
    ASSERT_TRUE(saved);
    saved->click();
    saved->click();
    saved->click();
    click(sheet->doneButton());
    ASSERT_TRUE(until([&] { return !connects->phraseSheet(); }));
    EXPECT_EQ(owner->heard, (std::vector<std::string>{"saved", "not saved", "saved", "done"}));

    owner->heard.clear();
    connects->showRecoveryPhrase(words, owner);
    ASSERT_TRUE(until([&] { return connects->phraseSheet() != nullptr; }));
    connects->phraseSheet()->reject();
    ASSERT_TRUE(until([&] { return !connects->phraseSheet(); }));
    EXPECT_EQ(owner->heard, std::vector<std::string>{"dismissed"});
}

TEST_F(ConnectHostTest, ACloudThatCouldNotBeUpdatedIsReportedAsLeftOver) {
    ASSERT_NO_FATAL_FAILURE(threeSharingOneKey());
    std::shared_ptr<Cloud> left = cloudNamed("home");
    ASSERT_TRUE(left);
    drive->failNext("/upload/drive/v3/files/" + *left->accountRow()->metaId, 403, "forbidden", "no");
    ASSERT_NO_FATAL_FAILURE(changePassphraseTo(kNewPassphrase));
    ASSERT_TRUE(until([&] { return keyChangeMessage().has_value(); }));
    EXPECT_EQ(keyChangeMessage(), "the old passphrase still opens home: reconnect, then change it again");
    shotAt(shownChild<QLabel>(pane(), "key-change-message"), "connect-passphrase-left-over");
    for (const auto& c : model().connectedClouds()) {
        const bool leftOver = c == left;
        EXPECT_EQ(opens(*c, Passphrase{kPassphrase}), leftOver) << c->name.get();
        EXPECT_EQ(opens(*c, Passphrase{kNewPassphrase}), !leftOver) << c->name.get();
    }

    // Without the default cloud's key here the change fails before any cloud. (The
    // status read after the last change has ended before the key goes.)
    bool checked = false;
    start(host->encryption().refresh(), [&checked](std::exception_ptr) { checked = true; });
    ASSERT_TRUE(until([&] { return checked; }));
    ASSERT_EQ(host->encryption().state.get(), EncryptionState::unlocked);
    Keychain("com.tarveldrive", home().string(), model().paths().secretsDir()).remove(CloudID::google.masterKeyName());
    closeNextAlert("connect-passphrase-change-failed");
    ASSERT_NO_FATAL_FAILURE(changePassphraseTo("yet another passphrase"));
    ASSERT_TRUE(until([&] { return !alertsSeen.empty(); }));
    EXPECT_EQ(alertsSeen, std::vector<std::string>{"couldn't change the passphrase"});
    ASSERT_TRUE(until([&] { return host->encryption().state.get() == EncryptionState::locked; }))
        << "the status is read again after the change";
}

TEST_F(ConnectHostTest, CancellingTheKeySetUpChangesNothing) {
    connectDefault();
    ASSERT_TRUE(until([&] { return buttonIn(pane(), "turn on…") != nullptr; }));
    click(buttonIn(pane(), "turn on…"));
    ASSERT_TRUE(connects->keySheet());
    click(buttonIn(connects->keySheet(), "cancel"));
    EXPECT_FALSE(connects->keySheet());
    EXPECT_FALSE(model().cloud(CloudID::google)->accountRow()->metaId);
}

// Declining encryption settles the choice; the drive then turns on from the checklist
// and shows the new cloud's folder through the real file system program.
TEST_F(ConnectHostTest, KeepingEncryptionOffLetsTheDriveTurnOnWithTheCloudsFolder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (std::filesystem::path(TD_FS_PROGRAM).parent_path().string() + ":" + path).c_str(), 1);
    FuseMountControl::Options options;
    options.program = TD_FS_PROGRAM;
    FuseMountControl control(options);
    const std::filesystem::path mountPoint = model().mountPoint();
    tarvel::testing::MountWatchdog watchdog(mountPoint, control);

    connectDefault();
    ASSERT_TRUE(until([&] { return buttonIn(pane(), "keep") != nullptr; }));
    click(buttonIn(pane(), "keep"));
    ASSERT_TRUE(until([&] { return host->encryption().state.get() == EncryptionState::off; }));
    // The job loop may mount it first; else the drive's button does.
    ASSERT_TRUE(until([&] { return host->isMounted() || buttonIn(pane(), "turn it on") != nullptr; }));
    shot("connect-encryption-kept-off");
    if (QAbstractButton* on = buttonIn(pane(), "turn it on")) click(on);
    ASSERT_TRUE(until([&] { return host->isMounted(); }));
    const std::string folder = model().settings().folderName(CloudID::google);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{folder});
    shot("connect-drive-on");
    host->drive()->mount.unmountDrive(true);
    EXPECT_TRUE(watchdog.finish()) << "the drive was unmounted";
    ::setenv("PATH", path.c_str(), 1);
}

// A new server through the sheet over the settings window, against a private sshd:
// the host key waits for the prompt, and once trusted the server is listed as named.
TEST_F(ConnectHostTest, AnSftpServerIsAddedThroughItsSheetAfterTheHostKeyIsTrusted) {
    tarvel::testing::SshdFixture sshd;
    click(buttonIn(pane(), "sftp server"));
    views::SftpConnectDialog* sheet = connects->sftpSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), settings->window()) << "a sheet over the settings window";
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto type = [&](const QString& title, const std::string& text) {
        for (QLineEdit* f : sheet->findChildren<QLineEdit*>())
            if (f->accessibleName() == title) {
                f->clear();
                f->insert(QString::fromStdString(text));
                Q_EMIT f->textEdited(f->text());
                return;
            }
        ADD_FAILURE() << "no field " << title.toStdString();
    };
    type("name", "lab server");
    type("server", "127.0.0.1");
    type("port", std::to_string(sshd.port()));
    type("user name", tarvel::testing::SshdFixture::kUser);
    click(buttonIn(sheet, "password"));
    type("password", tarvel::testing::SshdFixture::kPassword);
    settle();
    tarvel::testing::saveScreenshot(*sheet, "connect-sftp-form");
    click(sheet->mainButton());
    ASSERT_TRUE(until([&] { return sheet->heading()->isVisible(); }));
    EXPECT_EQ(sheet->mainButton()->text(), "trust and connect");
    std::shared_ptr<Cloud> server = connects->connector().sftpForm.get();
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->connected.get()) << "nothing before the key is trusted";
    tarvel::testing::saveScreenshot(*sheet, "connect-sftp-trust");

    click(sheet->mainButton());
    ASSERT_TRUE(until([&] { return server->connected.get() && !connects->connector().running(); }))
        << connects->connector().reconnectMessage.get().value_or("");
    EXPECT_FALSE(connects->sftpSheet()) << "the sheet closes once connected";
    EXPECT_FALSE(model().adding.get());
    EXPECT_EQ(model().settings().displayName(server->id()), "lab server");
    std::optional<SFTPLogin> saved = server->account()->storedLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->hostKey, sshd.hostKey());
    ASSERT_TRUE(until([&] { return rowTitled(pane(), "lab server") != nullptr; }));
    shot("connect-sftp-connected");

    // "edit…" on its row opens the sheet for the same server in edit mode: the login
    // instead of the address fields, and a new name alone offers "save".
    click(buttonIn(rowTitled(pane(), "lab server"), "edit…"));
    sheet = connects->sftpSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(connects->connector().sftpForm.get(), server);
    EXPECT_FALSE(labels(sheet, "edit lab server").empty());
    EXPECT_FALSE(sheet->hostField()->isVisible());
    EXPECT_FALSE(labels(sheet, QString::fromStdString(*server->email.get())).empty());
    EXPECT_EQ(sheet->mainButton()->text(), "continue");
    EXPECT_FALSE(sheet->mainButton()->isEnabled()) << "nothing changed yet";
    type("name", "lab");
    ASSERT_TRUE(until([&] { return sheet->mainButton()->text() == "save"; }));
    tarvel::testing::saveScreenshot(*sheet, "connect-sftp-edit");
    click(sheet->mainButton());
    ASSERT_TRUE(until([&] { return rowTitled(pane(), "lab") != nullptr; }));
    EXPECT_EQ(model().settings().displayName(server->id()), "lab");
    EXPECT_FALSE(connects->sftpSheet()) << "save closes the sheet";
    EXPECT_TRUE(server->connected.get()) << "a rename keeps the server";

    // From the edit sheet, "add it as a new server" opens a sheet for a new server
    // with this one's address and port and no user name; closing it drops that one.
    click(buttonIn(rowTitled(pane(), "lab"), "edit…"));
    ASSERT_TRUE(connects->sftpSheet());
    click(connects->sftpSheet()->addLikeButton());
    std::shared_ptr<Cloud> like = connects->connector().sftpForm.get();
    ASSERT_TRUE(like);
    EXPECT_NE(like, server);
    sheet = connects->sftpSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->hostField()->isVisible()) << "a sheet that adds";
    EXPECT_EQ(sheet->hostField()->text(), "127.0.0.1");
    EXPECT_EQ(sheet->portField()->text().toStdString(), std::to_string(sshd.port()));
    for (QLineEdit* f : sheet->findChildren<QLineEdit*>()) {
        if (f->accessibleName() == "user name") {
            EXPECT_EQ(f->text(), "");
        }
    }
    sheet->reject();
    settle();
    EXPECT_FALSE(connects->connector().sftpForm.get());
    EXPECT_FALSE(model().adding.get());
    EXPECT_TRUE(server->connected.get());
    server->account()->close();
}

TEST_F(ConnectHostTest, ClosingANewServersSheetDropsTheServer) {
    click(buttonIn(pane(), "sftp server"));
    ASSERT_TRUE(connects->sftpSheet());
    std::shared_ptr<Cloud> server = connects->connector().sftpForm.get();
    ASSERT_TRUE(server);
    const auto db = model().paths().dbURL(server->id());
    EXPECT_TRUE(std::filesystem::exists(db));
    connects->sftpSheet()->reject();
    settle();
    EXPECT_FALSE(connects->connector().sftpForm.get());
    EXPECT_FALSE(model().adding.get());
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_FALSE(connects->sftpSheet());
}

// The palette's reconnect row runs the connect of the settings window's button: the
// browser signs the account in again and the row goes.
TEST_F(ConnectHostTest, ThePalettesReconnectRowSignsTheCloudInAgain) {
    connectDefault();
    std::shared_ptr<Cloud> google = model().cloud(CloudID::google);
    google->signedOut.set(true);  // as the quota refresh finds a refused token
    palette().open(std::nullopt);
    settle();
    std::optional<PaletteRow> row = paletteRow("reconnect:" + google->key());
    ASSERT_TRUE(row);
    const size_t signIns = browser.opened().size();
    palette().perform(row->run);
    settle();
    EXPECT_FALSE(palette().visible.get()) << "the palette closes first";
    ASSERT_TRUE(idle());
    EXPECT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
    EXPECT_EQ(browser.opened().size(), signIns + 1) << "a sign-in in the browser";
    EXPECT_FALSE(google->signedOut.get());
    EXPECT_TRUE(google->connected.get());
    EXPECT_FALSE(paletteRow("reconnect:" + google->key()));
}

// "add another google drive account…" adds one as the settings window's button does:
// signed in, named and listed.
TEST_F(ConnectHostTest, ThePalettesAddAccountRowAddsAnAccountOfTheProvider) {
    connectDefault();
    drive->removeElsewhere(model().cloud(CloudID::google)->accountRow()->rootId);
    oauth.setEmail(std::string("bob@example.com"));
    palette().open(std::nullopt);
    settle();
    ASSERT_FALSE(paletteRow("addaccount:dropbox")) << "no dropbox is connected";
    std::optional<PaletteRow> row = paletteRow("addaccount:google");
    ASSERT_TRUE(row);
    answerNameWith(QString("work"));
    palette().perform(row->run);
    settle();
    EXPECT_FALSE(palette().visible.get());
    ASSERT_TRUE(idle());
    EXPECT_FALSE(connects->connector().reconnectMessage.get()) << *connects->connector().reconnectMessage.get();
    std::shared_ptr<Cloud> added = addedGoogle();
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->connected.get());
    EXPECT_EQ(added->email.get(), "bob@example.com");
    EXPECT_EQ(added->name.get(), "work");
}

// The palette's "unlock your files" row follows the model's encryption: it shows
// while this computer lacks the key and goes once the cloud is unlocked.
TEST_F(ConnectHostTest, ThePalettesUnlockRowShowsWhileTheCloudIsLocked) {
    connectDefault();
    setUpKey();
    palette().open(std::nullopt);
    settle();
    EXPECT_FALSE(palette().encryptionLocked.get());
    EXPECT_FALSE(paletteRow("unlock"));

    Keychain("com.tarveldrive", home().string(), model().paths().secretsDir()).remove(CloudID::google.masterKeyName());
    reopenPalette();
    ASSERT_TRUE(until([&] { return palette().encryptionLocked.get(); })) << "read afresh at the opening";
    EXPECT_EQ(host->encryption().state.get(), EncryptionState::locked);
    std::optional<PaletteRow> row = paletteRow("unlock");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "unlock your files");
    palette().perform(row->run);
    settle();
    EXPECT_FALSE(palette().visible.get());
    ASSERT_TRUE(until([&] { return buttonIn(pane(), "unlock…") != nullptr; })) << "the general pane offers the sheet";
    click(buttonIn(pane(), "unlock…"));
    views::UnlockDialog* sheet = connects->unlockSheet();
    ASSERT_TRUE(sheet);
    sheet->passphraseField()->setText(kPassphrase);
    Q_EMIT sheet->passphraseField()->textEdited(sheet->passphraseField()->text());
    click(sheet->unlockButton());
    ASSERT_TRUE(until([&] { return !connects->unlockSheet(); }));

    reopenPalette();
    ASSERT_TRUE(until([&] { return !palette().encryptionLocked.get(); }));
    EXPECT_FALSE(paletteRow("unlock"));
}

}  // namespace
}  // namespace tarvel::app
