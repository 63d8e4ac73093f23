// The cloud cards' rows: status lines, the default marker, buttons with their busy
// and disabled states during a connect, and the sign-out and rename texts.
#include "Tarveldrive/Model/Settings/CloudRows.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

using Action = RowButton::Action;

// These ids belong to added accounts and a server, told apart by their suffix; CloudID::google and
// CloudID::dropbox stand for the default account of each provider.
const CloudID kWork(CloudProvider::google, "0000aaaa");
const CloudID kServer(CloudProvider::sftp, "0000bbbb");
const CloudID kBox2(CloudProvider::dropbox, "0000cccc");

// Connected and signed out are separate facts: a cloud whose login was refused is passed as
// connected and signed out at once.
CloudFacts facts(CloudID id, std::string name, std::optional<std::string> email, bool connected, bool signedOut = false) {
    return {std::move(id), std::move(name), std::move(email), connected, signedOut};
}

// Reduces a row to its button titles in display order, for tests where the flags don't matter.
std::vector<std::string> titles(const CloudRow& row) {
    std::vector<std::string> out;
    for (const RowButton& b : row.buttons) out.push_back(b.title);
    return out;
}

TEST(CloudRowsTest, WithNothingConnectedTheDefaultRowsOfferNoButton) {
    // The state holds the clouds, then the one whose connect is under way, if there is one, then
    // the default for drops. The default is set here although nothing is connected, and the rows
    // still show no marker.
    CloudsState s{{facts(CloudID::google, "google drive", std::nullopt, false),
                   facts(CloudID::dropbox, "dropbox", std::nullopt, false)},
                  std::nullopt,
                  CloudID::google};
    for (CloudProvider p : {CloudProvider::google, CloudProvider::dropbox}) {
        CloudCard card = accountCard(s, p);
        ASSERT_EQ(card.rows.size(), 1u);
        EXPECT_EQ(card.rows[0].detail, "not connected");
        EXPECT_TRUE(card.rows[0].first);
        EXPECT_TRUE(card.rows[0].buttons.empty());
        EXPECT_FALSE(card.add) << "no add-another row without a connected account";
    }
    // Once one cloud is connected, the others offer "connect".
    s.clouds[1].connected = true;
    CloudCard google = accountCard(s, CloudProvider::google);
    ASSERT_EQ(google.rows[0].buttons.size(), 1u);
    // The last two flags are busy and enabled: no connect is running, so the button is idle and
    // can be pressed.
    EXPECT_EQ(google.rows[0].buttons[0], (RowButton{Action::connect, "connect", true, false, true}));
}

TEST(CloudRowsTest, TheDefaultMarkerNeedsTwoConnectedCloudsExceptOnAnAddedAccount) {
    CloudsState s{{facts(CloudID::google, "google drive", "ann@example.com", true),
                   facts(CloudID::dropbox, "dropbox", std::nullopt, false)},
                  std::nullopt,
                  CloudID::google};
    // With one connected cloud the marker would tell nothing, so the e-mail stands alone;
    // connecting dropbox makes the same row gain it.
    EXPECT_EQ(accountCard(s, CloudProvider::google).rows[0].detail, "ann@example.com");
    s.clouds[1].connected = true;
    EXPECT_EQ(accountCard(s, CloudProvider::google).rows[0].detail, "ann@example.com · default for drops");
    // Without an e-mail the line falls back to "connected", and there is no marker because google
    // is the default.
    EXPECT_EQ(accountCard(s, CloudProvider::dropbox).rows[0].detail, "connected");

    // An added account that is the default carries the marker as its tail, alone.
    CloudsState one{{facts(CloudID::google, "google drive", std::nullopt, false), facts(kWork, "work", "work", true)},
                     std::nullopt,
                     kWork};
    // The added account comes after the provider's default row, which stays in the card even
    // though it isn't connected.
    CloudRow added = accountCard(one, CloudProvider::google).rows[1];
    EXPECT_EQ(added.detail, "connected") << "an e-mail equal to the name reads connected";
    EXPECT_TRUE(added.oneLine);
    EXPECT_FALSE(added.first);
    // Only one cloud is connected here, so the rule of two doesn't apply to an added account. The
    // marker goes in the tail and leaves the detail free of it.
    EXPECT_EQ(added.tail, " · default for drops");
    EXPECT_EQ(titles(added), (std::vector<std::string>{"rename…", "sign out…"}));
}

TEST(CloudRowsTest, StatusLinesOfSignedOutClouds) {
    // No clouds are listed, so these lines come from the facts passed in and not from a lookup in
    // the state.
    CloudsState s{{}, std::nullopt, CloudID::google};
    EXPECT_EQ(statusText(facts(CloudID::dropbox, "dropbox", "a@b", true, true), s),
              "signed out by dropbox. files stay put, nothing syncs.");
    EXPECT_EQ(statusText(facts(CloudID::google, "google drive", "a@b", true, true), s),
              "signed out by google. files stay put, nothing syncs.");
    // A server keeps its address in front of the refusal when it has one, while the account lines
    // above drop theirs.
    EXPECT_EQ(statusText(facts(kServer, "box", std::nullopt, true, true), s),
              "the server refused tarvel drive. reconnect to see why. files stay put, nothing syncs.");
    EXPECT_EQ(statusText(facts(kServer, "box", "me@host", true, true), s),
              "me@host · the server refused tarvel drive. reconnect to see why. files stay put, nothing syncs.");

    // A signed-out account offers reconnect as its single button, with no rename or sign-out
    // beside it.
    s.clouds = {facts(CloudID::dropbox, "dropbox", "a@b", true, true)};
    CloudRow row = accountCard(s, CloudProvider::dropbox).rows[0];
    EXPECT_EQ(row.buttons, (std::vector<RowButton>{{Action::connect, "reconnect", true, false, true}}));
}

TEST(CloudRowsTest, RenameShowsOnceTheDefaultAccountIsRenamedOrHasCompany) {
    // A lone default account that still has its stock name has nothing to be told apart from, so
    // rename is left out.
    CloudsState s{{facts(CloudID::google, "google drive", "ann@example.com", true)}, std::nullopt, CloudID::google};
    EXPECT_EQ(titles(accountCard(s, CloudProvider::google).rows[0]), (std::vector<std::string>{"sign out…"}));
    s.clouds[0].name = "personal";
    EXPECT_EQ(titles(accountCard(s, CloudProvider::google).rows[0]),
              (std::vector<std::string>{"rename…", "sign out…"}));
    // The stock name is put back so that the second account alone has to bring rename back. That
    // account isn't connected, which shows that being listed is enough.
    s.clouds[0].name = "google drive";
    s.clouds.push_back(facts(kWork, "work", "w@x", false));
    EXPECT_EQ(titles(accountCard(s, CloudProvider::google).rows[0]),
              (std::vector<std::string>{"rename…", "sign out…"}));
}

TEST(CloudRowsTest, WhileOneCloudConnectsEveryOtherButtonIsDisabled) {
    // The added google account is the one connecting. The other rows cover a live account, a
    // signed-out one and a server, so the lock is checked across all three cards.
    CloudsState s{{facts(CloudID::google, "google drive", "ann@example.com", true), facts(kWork, "work", "w@x", false),
                   facts(CloudID::dropbox, "dropbox", "d@x", true), facts(kBox2, "box two", std::nullopt, true, true),
                   facts(kServer, "nas", "me@nas", true)},
                  kWork,
                  CloudID::google};
    CloudCard google = accountCard(s, CloudProvider::google);
    EXPECT_EQ(google.rows[1].buttons[0], (RowButton{Action::connect, "reconnect", true, true, true}))
        << "the busy button stays pressable";
    // The lock covers the connecting row too: only its busy button is spared.
    EXPECT_FALSE(google.rows[1].buttons[1].enabled);
    for (const RowButton& b : google.rows[0].buttons) EXPECT_FALSE(b.enabled) << b.title;
    // The add button is optional, so its presence has to be settled before it is dereferenced.
    ASSERT_TRUE(google.add);
    EXPECT_FALSE(google.add->enabled);
    CloudCard box = accountCard(s, CloudProvider::dropbox);
    for (const CloudRow& r : box.rows)
        for (const RowButton& b : r.buttons) EXPECT_FALSE(b.enabled) << r.title << " " << b.title;
    CloudCard servers = serverCard(s);
    for (const RowButton& b : servers.rows[0].buttons) EXPECT_FALSE(b.enabled) << b.title;
    EXPECT_FALSE(servers.add->enabled);

    // Cards are built from the state on each call, so the buttons are enabled again in a new card,
    // while the `google` card built earlier keeps its old flags.
    s.reconnecting.reset();
    const CloudCard after = accountCard(s, CloudProvider::google);
    for (const RowButton& b : after.rows[0].buttons) EXPECT_TRUE(b.enabled) << b.title;
}

TEST(CloudRowsTest, TheServersCard) {
    CloudsState none{{facts(CloudID::google, "google drive", std::nullopt, false)}, std::nullopt, CloudID::google};
    CloudCard empty = serverCard(none);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.hint, "any server you can reach with ssh, each in its own folder in your file manager.");
    EXPECT_FALSE(empty.addDivider);
    // Unlike the account cards, this one offers its add button with nothing connected, since that
    // is the way to the first server. The divider is left out because there is no row above to
    // separate.
    EXPECT_EQ(empty.add, (RowButton{Action::addServer, "add server…", false, false, true}));

    // One server alone never shows the marker, even as the default.
    CloudsState one{{facts(kServer, "nas", std::nullopt, true)}, std::nullopt, kServer};
    CloudCard card = serverCard(one);
    ASSERT_EQ(card.rows.size(), 1u);
    EXPECT_EQ(card.rows[0].detail, "connected");
    EXPECT_EQ(card.rows[0].tail, "");
    EXPECT_TRUE(card.rows[0].first);
    EXPECT_TRUE(card.addDivider);
    EXPECT_FALSE(card.hint);
    EXPECT_EQ(titles(card.rows[0]), (std::vector<std::string>{"edit…", "remove…"}));

    // The google account adds no row to this card, but it is the second connected cloud, and that
    // brings out the server's marker.
    one.clouds.push_back(facts(CloudID::google, "google drive", "a@b", true));
    EXPECT_EQ(serverCard(one).rows[0].tail, " · default for drops");
    // The server is still connected and still the default; being signed out alone removes the
    // marker and puts reconnect in place of edit.
    one.clouds[0].signedOut = true;
    CloudRow out = serverCard(one).rows[0];
    EXPECT_FALSE(out.oneLine) << "a server that isn't live shows no marker";
    EXPECT_EQ(titles(out), (std::vector<std::string>{"reconnect", "remove…"}));
}

TEST(CloudRowsTest, SignOutWarningsCountWhatHasNotReachedTheCloud) {
    const CloudFacts google = facts(CloudID::google, "google drive", "a@b", true);
    const CloudFacts box = facts(CloudID::dropbox, "my box", "a@b", true);
    const CloudFacts server = facts(kServer, "nas", std::nullopt, true);
    // Unknown counts give no warning, the same as having nothing to report.
    EXPECT_EQ(signOutWarning(google, std::nullopt), "");
    EXPECT_EQ(signOutWarning(google, UnsyncedCounts{0, 0, 0, 5}), "") << "refused changes don't count";
    // The first three counts are added up and the fourth is left out. The sum also picks the
    // wording: 1 gives "change hasn't", while 1 + 1 = 2 gives "changes haven't".
    EXPECT_EQ(signOutWarning(google, UnsyncedCounts{1, 0, 0, 0}),
              "\n\n1 change hasn't reached google drive yet. if you sign out now, items you deleted stay in google "
              "drive. your files are not affected.");
    // Two names appear on purpose: the changes haven't reached the account by its own name, "my
    // box", but the items stay with the provider, "dropbox".
    EXPECT_EQ(signOutWarning(box, UnsyncedCounts{1, 1, 0, 0}),
              "\n\n2 changes haven't reached my box yet. if you sign out now, items you deleted stay in dropbox. "
              "your files are not affected.");
    EXPECT_EQ(signOutWarning(server, UnsyncedCounts{0, 0, 3, 0}),
              "\n\n3 changes haven't reached nas yet. if you sign out now, items you deleted stay on the server. "
              "your files are not affected.");

    // A server is removed rather than signed out of, so title, button and message all differ. With
    // unknown counts the message ends after its fixed text.
    SignOutDialog d = signOutDialog(server, std::nullopt);
    EXPECT_EQ(d.title, "remove nas?");
    EXPECT_EQ(d.button, "remove");
    EXPECT_EQ(d.message, "its folder disappears from your file manager on this computer. your files stay on the "
                         "server. add it again any time from here.");
    // The warning follows the fixed text, and its own leading blank line separates the two.
    d = signOutDialog(box, UnsyncedCounts{0, 1, 0, 0});
    EXPECT_EQ(d.title, "sign out of my box?");
    EXPECT_EQ(d.button, "sign out");
    EXPECT_TRUE(d.message.starts_with("its drive disappears from your file manager on this computer. your files "
                                      "stay in dropbox. connect again any time from here.\n\n"))
        << d.message;
    EXPECT_NE(d.message.find("\n\n1 change hasn't reached my box yet."), std::string::npos);
}

TEST(CloudRowsTest, RenameAcceptsAnyNameWithMoreThanBlanks) {
    // A name needs at least one character that isn't blank; a tab counts as blank, and blanks
    // around a real name don't make it unacceptable.
    EXPECT_FALSE(renameAccepted(""));
    EXPECT_FALSE(renameAccepted("  \t "));
    EXPECT_TRUE(renameAccepted(" a "));
    EXPECT_EQ(renameTitle("work"), "rename work");
}

}  // namespace
}  // namespace tarvel::app
