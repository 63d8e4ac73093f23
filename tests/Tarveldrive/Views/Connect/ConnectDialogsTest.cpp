// The key screens as a person sees them: bound to their models, with screenshots of
// every state the tests reach.
#include "Tarveldrive/Views/Connect/KeySetupDialog.h"
#include "Tarveldrive/Views/Connect/SecretClipboard.h"
#include "Tarveldrive/Views/Connect/UnlockDialog.h"

#include "Tarveldrive/Views/ChosenFiles.h"
#include "Tarveldrive/Views/ClippedTexts.h"

#include "AccountBootstrap/AccountError.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Screenshot.h"
#include "Tarveldrive/Views/Gallery.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvel::app::views {
namespace {

struct OneCloud final : KeyAccount {
    EncryptionState encryptionState(std::stop_token) override { return EncryptionState::notSetUp; }
    void commit(const PendingKeys&, std::stop_token) override {}
    EncryptionState follow(KeyAccount&, EncryptionState current, std::stop_token) override { return current; }
    void chooseNoEncryption() override {}
    void unlockWithPassphrase(const std::string& p, std::stop_token) override {
        if (p != "right") throw AccountError(AccountError::Kind::badPassphrase);
    }
    void unlockWithRecoveryPhrase(const std::string&, std::stop_token) override {
        throw AccountError(AccountError::Kind::badRecoveryPhrase);
    }
};

const std::string kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid "
    "acoustic acquire across act action actor actress actual";

struct Screens : ::testing::Test {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    testing::TempDir folder;
    Defaults defaults{folder.path()};
    std::vector<KeyCloud> clouds;

    Screens() {
        KeyCloud c;
        c.id = CloudID{CloudProvider::google, ""};
        c.name = "Google Drive";
        c.account = std::make_shared<OneCloud>();
        c.row = [] { return std::optional<Account>(); };
        clouds.push_back(c);
    }
    // Key work runs at once; no default cloud; the unlock targets the one cloud and
    // has no other to recheck.
    struct Ports final : UnlockPorts {
        Screens& t;
        explicit Ports(Screens& t) : t(t) {}
        Background& background() override { return t.background; }
        Defaults& defaults() override { return t.defaults; }
        std::vector<KeyCloud> clouds() override { return t.clouds; }
        std::optional<CloudID> defaultCloud() override { return std::nullopt; }
        Task<void> keyWork(std::function<Task<void>()> work) override {
            auto running = work();
            co_await running;
        }
        PendingKeys makeKeys(const std::string&) override {
            return PendingKeys{KeyBundle{}, SymmetricKey::random(), SecureBytes(std::string_view(kPhrase))};
        }
        void showError(const std::string&, const std::string&) override {}
        std::optional<KeyCloud> target() override { return t.clouds.at(0); }
        Task<void> recheckEncryption(const CloudID&) override { co_return; }
    };
    std::shared_ptr<Ports> ports() { return std::make_shared<Ports>(*this); }
    void shoot(QWidget& w, const std::string& name) {
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.show();
        w.adjustSize();
        QApplication::processEvents();
        tarvel::testing::saveScreenshot(w.grab().toImage(), name);
        EXPECT_TRUE(tarvel::testing::clippedTexts(&w).isEmpty())
            << name << ": " << tarvel::testing::clippedTexts(&w).join(" | ").toStdString();
    }
};

TEST_F(Screens, UnlockFollowsItsModel) {
    auto model = UnlockModel::make(ports());
    int nexts = 0;
    UnlockDialog dialog(model, [&] { ++nexts; });
    shoot(dialog, "connect-unlock-empty");
    EXPECT_FALSE(dialog.unlockButton()->isEnabled());

    QTest::keyClicks(dialog.passphraseField(), "wrong");
    EXPECT_EQ(model->text(), "wrong");
    EXPECT_TRUE(dialog.unlockButton()->isEnabled());
    dialog.unlockButton()->click();
    queue.drain();
    EXPECT_EQ(model->error(), "that passphrase doesn't match");
    shoot(dialog, "connect-unlock-wrong-passphrase");

    model->setUseRecovery(true);
    EXPECT_TRUE(dialog.wordsField()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.passphraseField()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.wordsField()->toPlainText(), "");
    dialog.wordsField()->setPlainText("ABANDON  ability");
    EXPECT_EQ(model->text(), "ABANDON  ability");
    shoot(dialog, "connect-unlock-recovery");

    model->setUseRecovery(false);
    QTest::keyClicks(dialog.passphraseField(), "right");
    dialog.unlockButton()->click();
    queue.drain();
    EXPECT_EQ(nexts, 1);
}

// Key work still finishing holds a model after its sheet closed: the model's later
// changes must not reach the sheet that is gone.
TEST_F(Screens, ModelsThatOutliveTheirSheetsNoLongerCallThem) {
    auto unlock = UnlockModel::make(ports());
    delete new UnlockDialog(unlock, {});
    unlock->setUseRecovery(true);
    EXPECT_TRUE(unlock->useRecovery());

    auto keys = KeySetup::make(ports());
    SecretClipboard clipboard(QApplication::clipboard(), [](std::function<void()>) {});
    testing::TempDir drive;
    ChosenFiles files;
    delete new KeySetupDialog(keys, {}, clipboard, drive.path(), files);
    ASSERT_TRUE(keys->changed);
    keys->changed();
}

TEST_F(Screens, KeySetupFormThenPhraseThenContinue) {
    auto keys = KeySetup::make(ports());
    SecretClipboard clipboard(QApplication::clipboard(), [](std::function<void()>) {});
    testing::TempDir drive;
    testing::TempDir home;
    ChosenFiles files;
    std::optional<std::filesystem::path>& chosen = files.pdf;
    int nexts = 0;
    KeySetupDialog dialog(keys, [&] { ++nexts; }, clipboard, drive.path(), files);
    shoot(dialog, "connect-keysetup-form");
    EXPECT_FALSE(dialog.createButton()->isEnabled());
    EXPECT_FALSE(dialog.hintLine()->isVisibleTo(&dialog)) << "nothing to say before typing";
    // The hint follows the typing, and says nothing once the button may be pressed.
    QTest::keyClicks(dialog.firstField(), "cor");
    EXPECT_TRUE(dialog.hintLine()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.hintLine()->text(), "at least 8 characters (3 so far)");
    QTest::keyClicks(dialog.firstField(), "rect horse");
    EXPECT_EQ(dialog.hintLine()->text(), "type it again below");
    QTest::keyClicks(dialog.secondField(), "correct");
    EXPECT_EQ(dialog.hintLine()->text(), "the two passphrases don't match yet");
    EXPECT_FALSE(dialog.createButton()->isEnabled());
    shoot(dialog, "connect-keysetup-form-hint");
    QTest::keyClicks(dialog.secondField(), " horse");
    EXPECT_FALSE(dialog.hintLine()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.createButton()->isEnabled());
    dialog.createButton()->click();
    queue.drain();
    ASSERT_TRUE(dialog.phraseView());
    shoot(dialog, "connect-keysetup-phrase");
    EXPECT_FALSE(dialog.continueButton()->isEnabled());

    dialog.phraseView()->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kPhrase);
    clipboard.clearNow();

    // Not inside the drive, and a folder it cannot write is reported.
    chosen = drive.path() / "key.pdf";
    dialog.phraseView()->saveAsPdf();
    EXPECT_FALSE(std::filesystem::exists(*chosen));
    EXPECT_NE(dialog.phraseView()->message().toStdString().find("tarvel drive"), std::string::npos);
    shoot(dialog, "connect-keysetup-phrase-in-drive");
    chosen = home.path() / "gone" / "key.pdf";
    dialog.phraseView()->saveAsPdf();
    EXPECT_EQ(dialog.phraseView()->message().toStdString().rfind("couldn't save the pdf", 0), 0u);
    chosen = home.path() / "key.pdf";
    dialog.phraseView()->saveAsPdf();
    EXPECT_TRUE(std::filesystem::exists(*chosen));
    EXPECT_EQ(dialog.phraseView()->message(), "");

    keys->saved = true;
    dialog.refresh();
    EXPECT_TRUE(dialog.continueButton()->isEnabled());
    dialog.continueButton()->click();
    queue.drain();
    EXPECT_EQ(nexts, 1);
    EXPECT_FALSE(keys->pending());
}

// An offered "cancel" stands on the row of the page's main button, just before it,
// whichever page shows: it follows the key set-up from the form to the words and back
// once the words are done with. It rejects the sheet.
TEST_F(Screens, TheCancelStandsJustBeforeTheMainButtonOnEveryPage) {
    SecretClipboard clipboard(QApplication::clipboard(), [](std::function<void()>) {});
    testing::TempDir drive;
    ChosenFiles files;
    for (auto choice : {AppearanceChoice::light, AppearanceChoice::night}) {
        Theme::shared().apply(choice);
        const std::string theme = tarvel::testing::appearanceName(Theme::shared().appearance());
        auto beside = [&](ConnectDialog& sheet, QWidget* main, const std::string& name) {
            SCOPED_TRACE(name + " " + theme);
            shoot(sheet, name + "-" + theme);
            QAbstractButton* cancel = sheet.cancelButton();
            ASSERT_TRUE(cancel && main);
            ASSERT_TRUE(cancel->isVisibleTo(&sheet));
            EXPECT_EQ(cancel->text(), "cancel");
            const QRect c = tarvel::testing::areaOf(cancel, &sheet);
            const QRect m = tarvel::testing::areaOf(main, &sheet);
            EXPECT_EQ(m.left() - (c.right() + 1), 10) << "just before the main button";
            EXPECT_LE(std::abs(c.center().y() - m.center().y()), 1) << "on its row";
            EXPECT_TRUE(tarvel::testing::drewSomething(sheet.grab().toImage(), c));
        };
        auto keys = KeySetup::make(ports());
        KeySetupDialog keySetup(keys, {}, clipboard, drive.path(), files);
        keySetup.addCancel();
        beside(keySetup, keySetup.createButton(), "connect-keysetup-form-cancel");
        QTest::keyClicks(keySetup.firstField(), "correct horse");
        QTest::keyClicks(keySetup.secondField(), "correct horse");
        keySetup.createButton()->click();
        queue.drain();
        ASSERT_TRUE(keySetup.phraseView());
        beside(keySetup, keySetup.continueButton(), "connect-keysetup-phrase-cancel");
        keys->saved = true;
        keySetup.refresh();
        keySetup.continueButton()->click();
        queue.drain();
        ASSERT_FALSE(keys->pending());
        QApplication::processEvents();
        beside(keySetup, keySetup.createButton(), "connect-keysetup-form-again-cancel");
        keySetup.cancelButton()->click();
        EXPECT_EQ(keySetup.result(), QDialog::Rejected);
        EXPECT_FALSE(keySetup.isVisible());

        UnlockDialog unlock(UnlockModel::make(ports()), {});
        unlock.addCancel();
        beside(unlock, unlock.unlockButton(), "connect-unlock-cancel");
    }
    Theme::shared().apply(AppearanceChoice::light);
}

}  // namespace
}  // namespace tarvel::app::views
