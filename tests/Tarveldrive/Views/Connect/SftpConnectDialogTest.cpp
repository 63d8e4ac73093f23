// The SFTP connect sheet as a person sees it, over its model with scripted ports.
#include "Tarveldrive/Views/Connect/SftpConnectDialog.h"

#include "Tarveldrive/Views/ChosenFiles.h"
#include "Tarveldrive/Views/ClippedTexts.h"

#include "SFTP/SFTPError.h"
#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/NewSftpServerPorts.h"
#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Theme/Theme.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace tarvel::app::views {
namespace {

const std::string kHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOa0";
// The key the server shows after it was rebuilt.
const std::string kNewHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOb0";

// A server seen for the first time, whose key changes once `rotated` is set, on a
// fake clock whose queue the test drains.
struct ScriptedServer {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    std::vector<SignedIn> connected;
    bool rotated = false;

    SftpSheetCloud cloud = tarvel::testing::newSftpServer(CloudID{CloudProvider::sftp, "0000000c"}, "me");

    std::shared_ptr<tarvel::testing::ScriptedSftpPorts> ports() {
        auto p = std::make_shared<tarvel::testing::ScriptedSftpPorts>(background);
        p->script.probe = [](const SFTPLogin&, const std::optional<SFTPLogin>&) {
            return SFTPTrust{SFTPTrust::Kind::fresh, kHostKey};
        };
        p->script.check = [this](const SFTPLogin&) -> SFTPFolderCheck {
            if (rotated) throw SFTPError(SFTPError::Kind::hostKeyChanged, kNewHostKey);
            return SFTPFolderCheck{"/home/me", true};
        };
        p->script.connect = [this](const SignedIn& s) { connected.push_back(s); };
        return p;
    }
};

// The heading's text as the sheet shows it (it is Markdown).
std::string shownHeading(const SftpConnectDialog& dialog) {
    QTextDocument shown;
    shown.setMarkdown(dialog.heading()->text());
    return shown.toPlainText().toStdString();
}

TEST(SftpConnectDialog, FormPromptAndChangedKey) {
    ScriptedServer server;
    testing::TempDir dir;
    std::ofstream(dir.path() / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----\n";

    auto p = server.ports();
    auto model = SftpConnectModel::make(server.cloud, p);
    ChosenFiles files;
    files.key = dir.path() / "id_ed25519";
    SftpConnectDialog dialog(model, {}, files);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    auto shoot = [&](const std::string& name) {
        QApplication::processEvents();
        tarvel::testing::saveScreenshot(dialog.grab().toImage(), name);
        EXPECT_TRUE(tarvel::testing::clippedTexts(&dialog).isEmpty())
            << name << ": " << tarvel::testing::clippedTexts(&dialog).join(" | ").toStdString();
    };
    shoot("connect-sftp-empty");
    EXPECT_FALSE(dialog.mainButton()->isEnabled());

    QTest::keyClicks(dialog.hostField(), "nas.local");
    EXPECT_EQ(model->host(), "nas.local");
    dialog.portField()->clear();
    QTest::keyClicks(dialog.portField(), "65536");
    EXPECT_FALSE(dialog.mainButton()->isEnabled());
    dialog.portField()->clear();
    QTest::keyClicks(dialog.portField(), "22");
    model->chooseKeyFile(dir.path() / "id_ed25519");
    EXPECT_TRUE(dialog.mainButton()->isEnabled());
    shoot("connect-sftp-filled");

    dialog.mainButton()->click();
    server.queue.drain();
    ASSERT_TRUE(model->trust());
    EXPECT_EQ(dialog.mainButton()->text(), "trust and connect");
    shoot("connect-sftp-first-use");
    EXPECT_NE(shownHeading(dialog).find("(/etc/ssh/ssh_host_<type>_key.pub)"), std::string::npos) << shownHeading(dialog);

    dialog.mainButton()->click();  // trust and connect: the folder others can write
    server.queue.drain();
    EXPECT_TRUE(model->error());
    shoot("connect-sftp-shared-folder");

    server.rotated = true;
    model->connect();
    server.queue.drain();
    EXPECT_TRUE(model->changedKey());
    EXPECT_EQ(dialog.mainButton()->text(), "trust the new key");
    shoot("connect-sftp-changed-key");
    EXPECT_TRUE(server.connected.empty());
}

// The port takes digits only; a message coming and going leaves every field where the
// pointer aims (the sheet keeps its size).
TEST(SftpConnectDialog, ThePortTakesDigitsAndTheSheetStaysPutAroundItsMessage) {
    ScriptedServer server;
    testing::TempDir dir;
    std::ofstream(dir.path() / "id_ed25519.pub") << "ssh-ed25519 AAAA me@here\n";
    auto model = SftpConnectModel::make(server.cloud, server.ports());
    ChosenFiles files;
    SftpConnectDialog dialog(model, {}, files);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    QApplication::processEvents();

    dialog.portField()->clear();
    QTest::keyClicks(dialog.portField(), "2a2b");
    EXPECT_EQ(dialog.portField()->text(), "22");
    EXPECT_EQ(model->port(), "22");

    QTest::keyClicks(dialog.hostField(), "nas.local");
    QApplication::processEvents();
    const int height = dialog.height();
    const QPoint host = dialog.hostField()->mapTo(&dialog, QPoint());
    const QPoint button = dialog.mainButton()->mapTo(&dialog, QPoint());
    model->chooseKeyFile(dir.path() / "id_ed25519.pub");
    QApplication::processEvents();
    ASSERT_EQ(model->error(), "that isn't a private key file. pick the one without .pub.");
    tarvel::testing::saveScreenshot(dialog.grab().toImage(), "connect-sftp-not-a-key");
    EXPECT_EQ(dialog.height(), height);
    EXPECT_EQ(dialog.hostField()->mapTo(&dialog, QPoint()), host);
    EXPECT_EQ(dialog.mainButton()->mapTo(&dialog, QPoint()), button);
    QTest::keyClicks(dialog.hostField(), "x");  // an edit clears the message
    QApplication::processEvents();
    EXPECT_FALSE(model->error());
    EXPECT_EQ(dialog.height(), height);
    EXPECT_EQ(dialog.hostField()->mapTo(&dialog, QPoint()), host);
}

// The contrast ratio of two colours (1 to 21), by their relative luminance.
double keyContrast(const QColor& a, const QColor& b) {
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The changed-key question shows the key trusted before beside the new one, and
// Return keeps the old key: trusting the new one takes a click.
TEST(SftpConnectDialog, ReturnOnTheChangedKeyQuestionKeepsTheOldKey) {
    ScriptedServer server;
    auto p = server.ports();
    int cancelled = 0;
    auto model = SftpConnectModel::make(server.cloud, p);
    ChosenFiles files;
    SftpConnectDialog dialog(model, [&] { ++cancelled; }, files);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    dialog.activateWindow();
    QApplication::setActiveWindow(&dialog);
    QTest::keyClicks(dialog.hostField(), "nas.local");
    model->setUseKey(false);
    model->setPassword("secret");
    QTest::keyClick(&dialog, Qt::Key_Return);  // continue
    server.queue.drain();
    ASSERT_TRUE(model->trust());
    EXPECT_TRUE(dialog.mainButton()->isDefault()) << "the first-use question trusts with Return";
    EXPECT_FALSE(dialog.previousKeyLine()->isVisibleTo(&dialog));

    server.rotated = true;
    QTest::keyClick(&dialog, Qt::Key_Return);  // trust and connect: the check meets the new key
    server.queue.drain();
    ASSERT_TRUE(model->changedKey());
    ASSERT_EQ(model->trust(), kNewHostKey);
    QApplication::processEvents();
    EXPECT_EQ(dialog.previousKeyLine()->text().toStdString(),
              "the key you trusted before: ssh-ed25519 " + SSHConnect::fingerprint(kHostKey));
    EXPECT_TRUE(dialog.previousKeyLine()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.checkText()->isVisibleTo(&dialog));
    // Both keys read as well as each other, in either appearance (the old one was
    // thin grey on the sheet).
    for (auto choice : {AppearanceChoice::night, AppearanceChoice::light}) {
        Theme::shared().apply(choice);
        for (const QLabel* line : {dialog.keyLine(), dialog.previousKeyLine()}) {
            const QColor text = line->palette().color(QPalette::WindowText);
            const QColor ground = line->autoFillBackground() ? line->palette().color(QPalette::Window)
                                                             : dialog.palette().color(QPalette::Window);
            EXPECT_GE(keyContrast(text, ground), 7.0) << line->text().toStdString();
        }
        tarvel::testing::saveScreenshot(dialog.grab().toImage(), std::string("connect-sftp-changed-key-both-") +
                                                                     (choice == AppearanceChoice::night ? "night" : "light"));
    }
    EXPECT_FALSE(dialog.mainButton()->isDefault());
    EXPECT_TRUE(dialog.cancelButton()->isDefault());

    QTest::keyClick(&dialog, Qt::Key_Return);
    server.queue.drain();
    EXPECT_EQ(cancelled, 1) << "Return is the sheet's cancel here";
    EXPECT_FALSE(model->accepted());
    EXPECT_TRUE(server.connected.empty());

    dialog.mainButton()->click();  // the deliberate click
    EXPECT_EQ(model->accepted(), kNewHostKey);
    server.queue.drain();
}

// The titles of the visible fields, in order.
std::vector<std::string> fieldTitles(const QWidget& dialog) {
    std::vector<std::string> titles;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        auto* field = qobject_cast<QLineEdit*>(label->buddy());
        if (field && field->isVisibleTo(&dialog) && label->isVisibleTo(&dialog))
            titles.push_back(label->text().toStdString());
    }
    return titles;
}

// A server's name is shown as typed: its marks are never taken as formatting.
// Editing a server connected before: its login and saved folder are shown instead of
// the address fields, a new name alone offers "save", and "add it as a new server"
// hands over to a new sheet unless a connect runs.
TEST(SftpConnectDialog, EditingShowsTheLoginAndOffersANewServerLikeIt) {
    ScriptedServer server;
    auto p = server.ports();
    SftpSheetCloud cloud = server.cloud;
    cloud.cloudName = "nas";
    cloud.cloudEmail = "me@nas.local:2222";
    p->script.storedLogin = [](const CloudID&) {
        SFTPLogin login;
        login.host = "nas.local";
        login.port = 2222;
        login.user = "me";
        login.folder = "/srv/files";
        return std::optional<SFTPLogin>(login);
    };
    std::optional<std::string> running;
    p->script.reconnecting = [&running] { return running; };
    int addedLike = 0;
    p->script.addLike = [&addedLike] { ++addedLike; };
    std::vector<std::string> renamed;
    p->script.renameTopFolder = [&renamed](const std::string& name) { renamed.push_back(name); };
    auto model = SftpConnectModel::make(cloud, p);
    ChosenFiles files;
    SftpConnectDialog dialog(model, {}, files);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    model->appear();
    server.queue.drain();
    QApplication::processEvents();
    auto shown = [&](const QString& text) {
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (l->text() == text && l->isVisible()) return true;
        return false;
    };
    EXPECT_TRUE(shown("edit nas"));
    EXPECT_TRUE(shown("me@nas.local:2222"));
    EXPECT_TRUE(shown("/srv/files")) << "the saved folder, read back";
    EXPECT_FALSE(dialog.hostField()->isVisible());
    EXPECT_FALSE(dialog.portField()->isVisible());
    EXPECT_EQ(dialog.mainButton()->text(), "continue");
    EXPECT_FALSE(dialog.mainButton()->isEnabled());
    tarvel::testing::saveScreenshot(dialog.grab().toImage(), "connect-sftp-edit-form");

    ASSERT_TRUE(dialog.addLikeButton()->isVisible());
    running = "work";
    model->setName("nas box");  // any change redraws the sheet
    EXPECT_FALSE(dialog.addLikeButton()->isEnabled()) << "not while a connect runs";
    model->addLike();
    EXPECT_EQ(addedLike, 0);
    running.reset();
    model->setName("files");
    ASSERT_TRUE(dialog.addLikeButton()->isEnabled());
    dialog.addLikeButton()->click();
    EXPECT_EQ(addedLike, 1);

    EXPECT_EQ(dialog.mainButton()->text(), "save");
    dialog.mainButton()->click();
    EXPECT_EQ(renamed, std::vector<std::string>{"files"});
}

// A login still loading holds the model after its sheet closed: the model's later
// changes must not reach the sheet that is gone.
TEST(SftpConnectDialog, AModelThatOutlivesItsSheetNoLongerCallsIt) {
    ScriptedServer server;
    auto model = SftpConnectModel::make(server.cloud, server.ports());
    ChosenFiles files;
    delete new SftpConnectDialog(model, {}, files);
    model->setName("after the sheet");
    model->setUseKey(false);
    EXPECT_EQ(model->name(), "after the sheet");
}

TEST(SftpConnectDialog, TheTrustHeadingShowsTheServersNameAsTyped) {
    ScriptedServer server;
    auto model = SftpConnectModel::make(server.cloud, server.ports());
    ChosenFiles files;
    SftpConnectDialog dialog(model, {}, files);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    const std::string name = "my_nas_*box*<b>";
    QTest::keyClicks(dialog.hostField(), QString::fromStdString(name));
    model->setUseKey(false);
    model->setPassword("secret");
    dialog.mainButton()->click();
    server.queue.drain();
    QApplication::processEvents();
    ASSERT_TRUE(model->trust());
    EXPECT_NE(shownHeading(dialog).find("first time connecting to " + name + "."), std::string::npos)
        << shownHeading(dialog);
    dialog.mainButton()->click();  // trust: the key is known from here on
    server.queue.drain();
    server.rotated = true;
    model->connect();
    server.queue.drain();
    QApplication::processEvents();
    ASSERT_TRUE(model->changedKey());
    EXPECT_EQ(shownHeading(dialog).rfind(name + "'s identity changed", 0), 0u) << shownHeading(dialog);
}

TEST(SftpConnectDialog, EveryFieldHasATitleAndTheHeaderShowsItsSymbol) {
    FakeClock clock;
    MainQueue queue(clock);
    Background background(queue, 0);
    auto model = SftpConnectModel::make(tarvel::testing::newSftpServer(CloudID{CloudProvider::sftp, "0000000d"}, "me"),
                                        std::make_shared<tarvel::testing::ScriptedSftpPorts>(background));
    ChosenFiles files;
    SftpConnectDialog dialog(model, {}, files);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    QApplication::processEvents();

    EXPECT_EQ(fieldTitles(dialog),
              (std::vector<std::string>{"name", "server", "port", "user name", "key passphrase", "folder"}));
    model->setUseKey(false);
    QApplication::processEvents();
    EXPECT_EQ(fieldTitles(dialog), (std::vector<std::string>{"name", "server", "port", "user name", "password", "folder"}));
    tarvel::testing::saveScreenshot(dialog.grab().toImage(), "connect-sftp-password");

    // The header's tile draws its symbol: it differs from a tile with none.
    IconTile* header = nullptr;
    for (IconTile* tile : dialog.findChildren<IconTile*>())
        if (tile->width() == 48 && tile->isVisibleTo(&dialog)) header = tile;
    ASSERT_TRUE(header);
    IconTile blank("", 48, false);
    blank.setAttribute(Qt::WA_DontShowOnScreen);
    blank.show();
    EXPECT_NE(header->grab().toImage(), blank.grab().toImage());
}

// Every symbol the connect sheets' headers use draws something.
TEST(SftpConnectDialog, TheConnectSheetsSymbolsAreInTheFont) {
    IconTile blank("", 48, false);
    blank.setAttribute(Qt::WA_DontShowOnScreen);
    blank.show();
    const QImage empty = blank.grab().toImage();
    for (const char* symbol : {"server.rack", "lock.fill", "lock.shield.fill"}) {
        IconTile tile(symbol, 48, false);
        tile.setAttribute(Qt::WA_DontShowOnScreen);
        tile.show();
        EXPECT_NE(tile.grab().toImage(), empty) << symbol;
    }
}

}  // namespace
}  // namespace tarvel::app::views
