// The setup checklist's count, its three steps with their details and buttons, and
// the pane's reaction to the drive's state.
#include "Tarveldrive/Model/Settings/SetupChecklist.h"

#include "../App/ModelFixture.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

const CloudID kWork(CloudProvider::google, "0000aaaa");

class SetupChecklistTest : public ::testing::Test {
protected:
    tarvel::testing::TempDir dir{"td-checklist"};
    std::optional<EncryptionState> read = EncryptionState::unlocked;
    bool fail = false;
    std::vector<std::shared_ptr<Cloud>> connected;
    struct Checks final : EncryptionChecks {
        SetupChecklistTest& t;
        explicit Checks(SetupChecklistTest& test) : t(test) {}
        std::vector<std::shared_ptr<Cloud>> clouds() override { return t.connected; }
        std::shared_ptr<Cloud> defaultConnectedCloud() override { return nullptr; }
        bool connectRunning() override { return true; }
        Task<EncryptionState> readState(std::shared_ptr<Cloud>) override {
            if (t.fail) throw std::runtime_error("no answer");
            co_return *t.read;
        }
        bool settled(const Cloud&) override { return true; }
        Task<EncryptionState> settleEncryption(std::shared_ptr<Cloud>) override { co_return EncryptionState::notSetUp; }
        std::string readable(std::exception_ptr) override { return "no answer"; }
        bool shouldMount() override { return false; }
        void startMount() override {}
    } checks{*this};
    EncryptionStatus status{checks};

    void check() {
        if (connected.empty()) {
            auto store = std::make_shared<MetadataStore>(dir.path() / "google.sqlite");
            auto cloud = std::make_shared<Cloud>(CloudID::google, "google drive", store,
                                                 std::make_shared<testing::FakeAccount>());
            cloud->connected.set(true);
            connected.push_back(cloud);
        }
        start(status.refresh());
    }

    ChecklistInputs inputs(std::vector<CloudFacts> clouds) {
        ChecklistInputs in;
        in.clouds = {std::move(clouds), std::nullopt, CloudID::google};
        in.encryption = &status;
        return in;
    }
};

std::vector<std::string> titles(const SetupStepSpec& step) {
    std::vector<std::string> out;
    for (const ChecklistButton& b : step.buttons) out.push_back(b.title);
    return out;
}

TEST_F(SetupChecklistTest, AFreshInstallation) {
    Checklist list = setupChecklist(inputs({{CloudID::google, "google drive", std::nullopt, false, false},
                                            {CloudID::dropbox, "dropbox", std::nullopt, false, false}}));
    EXPECT_EQ(list.countText(), "0 of 3 done");
    ASSERT_EQ(list.steps.size(), 3u);
    EXPECT_TRUE(list.steps[0].current);
    EXPECT_EQ(list.steps[0].detail, "google drive, dropbox or an sftp server. your files stay where they are.");
    EXPECT_EQ(titles(list.steps[0]), (std::vector<std::string>{"google drive", "dropbox", "sftp server"}));
    EXPECT_EQ(list.steps[1].detail, "after you connect.");
    EXPECT_EQ(list.steps[2].title, "turn on the drive in your file manager");
    for (int i : {1, 2}) {
        EXPECT_FALSE(list.steps[i].current);
        EXPECT_EQ(list.steps[i].opacity(), 0.6);
        EXPECT_EQ(list.steps[i].accessibleLabel().substr(list.steps[i].accessibleLabel().size() - 5), "later");
    }
    EXPECT_EQ(list.steps[0].accessibleLabel(), "step 1 of 3: connect a cloud, do this now");
}

TEST_F(SetupChecklistTest, ASignInCollapsesStepOneToOneBusyButton) {
    ChecklistInputs in = inputs({{CloudID::google, "google drive", std::nullopt, false, false},
                                 {kWork, "work", std::nullopt, false, false},
                                 {CloudID::dropbox, "dropbox", std::nullopt, false, false}});
    in.clouds.reconnecting = kWork;
    const SetupStepSpec step = setupChecklist(in).steps[0];
    EXPECT_EQ(step.buttons, (std::vector<ChecklistButton>{
                                {ChecklistButton::Action::connect, "work", kWork, true, true, false}}));
}

TEST_F(SetupChecklistTest, StepsMoveOnAsTheyAreDone) {
    std::vector<CloudFacts> clouds = {{CloudID::google, "google drive", "ann@example.com", true, false},
                                      {kWork, "work", std::nullopt, true, false}};
    // Encryption not read yet.
    Checklist list = setupChecklist(inputs(clouds));
    EXPECT_EQ(list.steps[0].detail, "ann@example.com, work");
    EXPECT_TRUE(list.steps[1].current);
    EXPECT_EQ(list.steps[1].detail, "checking…");
    EXPECT_EQ(list.countText(), "1 of 3 done");

    read = EncryptionState::off;
    check();
    list = setupChecklist(inputs(clouds));
    EXPECT_TRUE(list.steps[1].done);
    EXPECT_EQ(list.steps[1].detail, "off · you can turn it on later, below");
    EXPECT_TRUE(list.steps[2].current);
    EXPECT_EQ(list.steps[2].detail, "this computer needs your ok once. we'll show you the switch.");
    EXPECT_EQ(list.steps[2].buttons, (std::vector<ChecklistButton>{
                                         {ChecklistButton::Action::turnOn, "turn it on", std::nullopt, false, true, true}}));

    ChecklistInputs in = inputs(clouds);
    in.mounting = true;
    in.driveError = "couldn't turn it on: x";
    list = setupChecklist(in);
    EXPECT_EQ(list.steps[2].detail, "couldn't turn it on: x");
    EXPECT_TRUE(list.steps[2].buttons[0].busy);
    EXPECT_FALSE(list.steps[2].buttons[0].enabled);

    in.driveOn = true;
    list = setupChecklist(in);
    EXPECT_EQ(list.countText(), "3 of 3 done");
    EXPECT_EQ(list.steps[2].detail, "on · in your file manager's sidebar");
    for (const SetupStepSpec& s : list.steps) EXPECT_FALSE(s.current);
}

TEST_F(SetupChecklistTest, TheEncryptionStepsDetailRules) {
    std::vector<CloudFacts> clouds = {{CloudID::google, "google drive", std::nullopt, true, false}};
    read = EncryptionState::locked;
    check();
    ChecklistInputs in = inputs(clouds);
    EXPECT_EQ(setupChecklist(in).steps[1].title, "unlock your files");
    EXPECT_EQ(encryptionStepText(in), "this computer needs your passphrase or recovery key for google drive.");

    read = EncryptionState::notSetUp;
    check();
    EXPECT_EQ(setupChecklist(in).steps[1].title, "encryption (optional)");
    EXPECT_EQ(encryptionStepText(in), "turn it on and your cloud only sees scrambled bytes. you can also turn it on "
                                      "later, but files added before then stay unencrypted.");
    in.encMessage = "couldn't save your choice";
    EXPECT_EQ(encryptionStepText(in), "couldn't save your choice");

    read = EncryptionState::unlocked;
    check();
    EXPECT_EQ(encryptionStepText(in), "on");

    fail = true;
    check();
    EXPECT_EQ(encryptionStepText(in), "couldn't check encryption: no answer");
}

TEST(SetupChecklistDoneTest, MarkedDoneOrSetUpThroughTheOnboarding) {
    struct Case {
        bool marked, onboarded, setupInSettings, done;
    } cases[] = {
        {false, false, false, false}, {true, false, false, true}, {true, true, true, true},
        {false, true, false, true},   {false, true, true, false}, {false, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checklistDone(c.marked, c.onboarded, c.setupInSettings), c.done)
            << c.marked << c.onboarded << c.setupInSettings;
}

TEST(DriveStateReactionTest, MarksTheChecklistAndOffersTheDemoOnlyWhenAllowed) {
    DriveStateInputs base{true, true, true, false, false, false, false, false, false, false};
    EXPECT_EQ(driveStateReaction(base), (DriveStateReaction{true, true}));
    struct Case {
        void (*change)(DriveStateInputs&);
        DriveStateReaction expected;
    };
    const std::vector<Case> cases = {
        {[](DriveStateInputs& i) { i.hasCloud = false; }, {false, false}},
        {[](DriveStateInputs& i) { i.encryptionReady = false; }, {false, false}},
        {[](DriveStateInputs& i) { i.driveOn = false; }, {false, false}},
        {[](DriveStateInputs& i) { i.checklistDone = true; }, {false, true}},
        {[](DriveStateInputs& i) { i.demoOffered = true; }, {true, false}},
        {[](DriveStateInputs& i) { i.keySetupOpen = true; }, {true, false}},
        {[](DriveStateInputs& i) { i.unlocking = true; }, {true, false}},
        {[](DriveStateInputs& i) { i.connectRunning = true; }, {true, false}},
        {[](DriveStateInputs& i) { i.defaultCloudSignedOut = true; }, {true, false}},
        {[](DriveStateInputs& i) { i.paletteShown = true; }, {true, false}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        DriveStateInputs in = base;
        cases[n].change(in);
        EXPECT_EQ(driveStateReaction(in), cases[n].expected) << "case " << n;
    }
}


}  // namespace
}  // namespace tarvel::app
