#include "Tarveldrive/Model/Connect/SftpConnectModel.h"

#include "Platform/HttpSession.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "support/TempHome.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace tarvel::app {
namespace {

const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
const std::string kHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOa0";
const std::string kOtherHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOb1";

// The model over scripted ports; background work runs inline and comes back through
// the queue.
struct Sheet {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    SftpSheetCloud cloud;
    std::shared_ptr<SftpConnectModel> model;

    std::map<std::string, SFTPLogin> saved;          // by cloud key
    std::map<std::string, std::string> roots;        // by cloud key
    std::vector<SftpOtherDrive> others;
    std::function<SFTPTrust(const SFTPLogin&, const std::optional<SFTPLogin>&)> probe;
    std::function<SFTPFolderCheck(const SFTPLogin&)> check;
    std::vector<SFTPLogin> probed, checked;
    std::vector<std::optional<SFTPLogin>> previous;
    std::optional<std::string> reconnecting;
    std::set<std::string> taken;
    std::string display = "sftp server";
    bool adding = true;
    std::optional<std::string> addingLike;
    std::vector<std::string> renamed;
    std::vector<SignedIn> connected;
    int done = 0;
    int addedLike = 0;

    // The ports over this sheet's script.
    struct Ports final : SftpConnectPorts {
        Sheet& s;
        explicit Ports(Sheet& s) : s(s) {}
        Background& background() override { return s.background; }
        std::optional<SFTPLogin> storedLogin(const CloudID& id) override {
            auto it = s.saved.find(id.key());
            if (it == s.saved.end()) return std::nullopt;
            return it->second;
        }
        SFTPTrust probe(const SFTPLogin& l, const std::optional<SFTPLogin>& p) override {
            s.probed.push_back(l);
            s.previous.push_back(p);
            return s.probe ? s.probe(l, p) : SFTPTrust{SFTPTrust::Kind::fresh, kHostKey};
        }
        SFTPFolderCheck check(const SFTPLogin& l) override {
            s.checked.push_back(l);
            return s.check ? s.check(l) : SFTPFolderCheck{"/home/me", false};
        }
        std::string unlockKey(const std::string& key, const std::string& pass) override {
            if (pass != "right") throw SFTPError(SFTPError::Kind::badKey);
            return "unlocked:" + key;
        }
        std::optional<std::string> rootId(const CloudID& id) override {
            auto it = s.roots.find(id.key());
            if (it == s.roots.end()) return std::nullopt;
            return it->second;
        }
        std::vector<SftpOtherDrive> others() override { return s.others; }
        std::optional<std::string> reconnecting() override { return s.reconnecting; }
        bool folderTaken(const std::string& n) override { return s.taken.contains(n); }
        std::string displayName() override { return s.display; }
        bool beingAdded() override { return s.adding; }
        void renameTopFolder(const std::string& n) override { s.renamed.push_back(n); }
        void connect(const SignedIn& login) override { s.connected.push_back(login); }
        std::optional<std::string> takeAddingLike() override { return std::exchange(s.addingLike, std::nullopt); }
        void addLike() override { ++s.addedLike; }
        void done() override { ++s.done; }
        WallTime now() override { return WallTime(std::chrono::seconds(1'800'000'000)); }
    };

    explicit Sheet(std::optional<std::string> email = std::nullopt, std::string name = "sftp server")
        : cloud{CloudID{CloudProvider::sftp, "0000000a"}, std::move(name), std::move(email), "me"} {}
    SftpConnectModel& make() {
        model = SftpConnectModel::make(cloud, std::make_shared<Ports>(*this));
        return *model;
    }
    void fillKey(SftpConnectModel& m) {
        m.setHost("nas.local");
        testing::TempDir home;
        auto file = home.path() / "id_ed25519";
        std::ofstream(file) << kKey;
        m.chooseKeyFile(file);
    }
    void run() { queue.drain(); }
    // A login saved for this cloud.
    void save(const std::string& user, const std::string& folder = "", int64_t port = 22) {
        SFTPLogin stored;
        stored.host = "nas.local";
        stored.port = port;
        stored.user = user;
        stored.folder = folder;
        saved[cloud.cloud.key()] = stored;
    }
};

TEST(SftpConnectModel, CanContinueTable) {
    struct Case {
        std::string host, user, port;
        bool useKey, key;
        std::string password;
        bool expected;
    };
    const Case cases[] = {
        {"nas", "me", "22", true, true, "", true},
        {"", "me", "22", true, true, "", false},
        {"   ", "me", "22", true, true, "", false},
        {" nas", "me", "22", true, true, "", true},
        {"nas", "", "22", true, true, "", false},
        {"nas", "me", "", true, true, "", false},
        {"nas", "me", "22a", true, true, "", false},
        {"nas", "me", " 22", true, true, "", false},
        {"nas", "me", "+22", true, true, "", true},
        {"nas", "me", "-1", true, true, "", false},
        {"nas", "me", "0", true, true, "", false},
        {"nas", "me", "65535", true, true, "", true},
        {"nas", "me", "65536", true, true, "", false},
        {"nas", "me", "65558", true, true, "", false},
        {"nas", "me", "99999999999999999999", true, true, "", false},
        {"nas", "me", "+", true, true, "", false},
        {"nas", "me", "+-2", true, true, "", false},
        {"nas", "me", "22", true, false, "pw", false},
        {"nas", "me", "22", false, false, "pw", true},
        {"nas", "me", "22", false, true, "", false},
    };
    testing::TempDir home;
    auto keyFile = home.path() / "id";
    std::ofstream(keyFile) << kKey;
    for (const Case& c : cases) {
        Sheet sheet;
        auto& m = sheet.make();
        m.setHost(c.host);
        m.setUser(c.user);
        m.setPort(c.port);
        if (c.key) m.chooseKeyFile(keyFile);
        m.setUseKey(c.useKey);
        m.setPassword(c.password);
        EXPECT_EQ(m.canContinue(), c.expected) << "host '" << c.host << "' user '" << c.user << "' port '" << c.port
                                                << "' key " << c.key << " useKey " << c.useKey;
    }
}

TEST(SftpConnectModel, FreshSheetAndPlaceholder) {
    Sheet sheet;
    auto& m = sheet.make();
    EXPECT_TRUE(m.useKey());
    EXPECT_EQ(m.port(), "22");
    EXPECT_EQ(m.user(), "me");
    EXPECT_FALSE(m.canContinue());
    EXPECT_EQ(m.namePlaceholder(), "name in your file manager, like home server");
    m.setHost(" nas.local ");
    EXPECT_EQ(m.namePlaceholder(), "nas.local");
    EXPECT_EQ(m.shownName(), "nas.local");
    m.setName("  home  ");
    EXPECT_EQ(m.shownName(), "home");
}

TEST(SftpConnectModel, PrefillFromAddingLikeAndFromTheEmail) {
    {
        Sheet sheet;
        sheet.addingLike = "bob@[2001:db8::5]:2200";
        auto& m = sheet.make();
        m.appear();
        EXPECT_EQ(m.host(), "2001:db8::5");
        EXPECT_EQ(m.port(), "2200");
        EXPECT_EQ(m.user(), "");
        EXPECT_FALSE(sheet.addingLike);
    }
    {
        Sheet sheet("bob@nas.local:2222", "home");
        sheet.save("bob", "/srv/files", 2222);
        auto& m = sheet.make();
        m.appear();
        EXPECT_EQ(m.user(), "bob");
        EXPECT_EQ(m.name(), "home");
        EXPECT_FALSE(m.loaded());
        EXPECT_FALSE(m.canContinue());  // still reading the saved login
        sheet.run();
        EXPECT_EQ(m.loaded(), true);
        EXPECT_EQ(m.folder(), "/srv/files");
        EXPECT_EQ(m.title(), "edit home");
        // Typed values survive a reappearance.
        m.setHost("other");
        m.appear();
        EXPECT_EQ(m.host(), "other");
    }
    {
        // A saved login of another user: the folder must be typed again.
        Sheet sheet("bob@nas.local", "home");
        sheet.save("alice");
        auto& m = sheet.make();
        m.appear();
        sheet.run();
        EXPECT_EQ(m.loaded(), false);
        m.setUseKey(false);
        m.setPassword("pw");
        EXPECT_FALSE(m.canContinue());
        m.setFolder(" ~ ");
        EXPECT_TRUE(m.canContinue());
    }
}

TEST(SftpConnectModel, RenameOnly) {
    Sheet sheet("bob@nas.local", "home");
    sheet.save("bob");
    auto& m = sheet.make();
    m.appear();
    sheet.run();
    EXPECT_FALSE(m.renameOnly());  // same name
    EXPECT_FALSE(m.canContinue());
    m.setName("home 2");
    EXPECT_TRUE(m.renameOnly());
    m.save();
    EXPECT_EQ(sheet.renamed, std::vector<std::string>{"home 2"});
    EXPECT_EQ(sheet.done, 1);
    m.setUseKey(false);
    EXPECT_FALSE(m.canContinue());
    m.setPassword("pw");
    EXPECT_FALSE(m.renameOnly());
    EXPECT_TRUE(m.canContinue());
}

TEST(SftpConnectModel, WhichEditsClearWhat) {
    struct Case {
        const char* field;
        std::function<void(SftpConnectModel&)> edit;
        bool clearsError, clearsAccepted;
    };
    const Case cases[] = {
        {"host", [](SftpConnectModel& m) { m.setHost("nas2"); }, true, true},
        {"port", [](SftpConnectModel& m) { m.setPort("2222"); }, true, true},
        {"user", [](SftpConnectModel& m) { m.setUser("x"); }, true, false},
        {"password", [](SftpConnectModel& m) { m.setPassword("x"); }, true, false},
        {"passphrase", [](SftpConnectModel& m) { m.setPassphrase("x"); }, true, false},
        {"folder", [](SftpConnectModel& m) { m.setFolder("x"); }, true, false},
        {"name", [](SftpConnectModel& m) { m.setName("x"); }, false, false},
        {"useKey", [](SftpConnectModel& m) { m.setUseKey(false); }, false, false},
    };
    for (const Case& c : cases) {
        Sheet sheet;
        auto& m = sheet.make();
        sheet.fillKey(m);
        m.connect();
        sheet.run();
        ASSERT_EQ(m.trust(), kHostKey);
        // Accept, then make the check warn about a shared folder: an error stands.
        sheet.check = [](const SFTPLogin&) { return SFTPFolderCheck{"/home/me", true}; };
        m.trustAndConnect();
        sheet.run();
        ASSERT_TRUE(m.error());
        ASSERT_EQ(m.accepted(), kHostKey);
        c.edit(m);
        EXPECT_EQ(!m.error(), c.clearsError) << c.field;
        EXPECT_EQ(!m.accepted(), c.clearsAccepted) << c.field;
    }
}

TEST(SftpConnectModel, KeyChooserRefusesPublicAndOversizedFiles) {
    testing::TempDir home;
    Sheet sheet;
    auto& m = sheet.make();
    sheet.fillKey(m);
    ASSERT_EQ(m.key()->first, "id_ed25519");
    std::ofstream(home.path() / "id_ed25519.pub") << kHostKey << "\n";
    m.chooseKeyFile(home.path() / "id_ed25519.pub");
    EXPECT_EQ(m.error(), "that isn't a private key file. pick the one without .pub.");
    EXPECT_EQ(m.key()->first, "id_ed25519");
    std::ofstream(home.path() / "huge") << kKey << std::string(SftpConnectModel::maxKeyBytes, 'x');
    m.chooseKeyFile(home.path() / "huge");
    EXPECT_EQ(m.key()->first, "id_ed25519");
    m.chooseKeyFile(home.path() / "missing");
    EXPECT_EQ(m.key()->first, "id_ed25519");
}

TEST(SftpConnectModel, FirstUsePromptThenTrustConnectsWithoutProbingAgain) {
    Sheet sheet;
    auto& m = sheet.make();
    sheet.fillKey(m);
    m.setName("nas");
    m.connect();
    EXPECT_TRUE(m.busy());
    sheet.run();
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.trust(), kHostKey);
    EXPECT_FALSE(m.changedKey());
    EXPECT_TRUE(sheet.checked.empty());  // nothing more happens before the user decides
    EXPECT_EQ(m.trustKeyLine(), "ssh-ed25519 " + SSHConnect::fingerprint(kHostKey));
    EXPECT_NE(m.trustHeading().find("first time connecting to nas.local."), std::string::npos);

    m.back();
    EXPECT_FALSE(m.trust());
    EXPECT_EQ(m.host(), "nas.local");

    m.connect();
    sheet.run();
    m.trustAndConnect();
    sheet.run();
    EXPECT_EQ(sheet.probed.size(), 2u);
    ASSERT_EQ(sheet.checked.size(), 1u);
    EXPECT_EQ(sheet.checked[0].hostKey, kHostKey);
    ASSERT_EQ(sheet.connected.size(), 1u);
    SFTPLogin handed = SFTPLogin::decoded(sheet.connected[0].refreshToken);
    EXPECT_EQ(handed.hostKey, kHostKey);
    EXPECT_EQ(handed.folder, "/home/me");
    EXPECT_EQ(handed.privateKey, kKey);
    EXPECT_EQ(sheet.connected[0].email, "me@nas.local");
    EXPECT_EQ(sheet.renamed, std::vector<std::string>{"nas"});
    EXPECT_EQ(sheet.done, 1);
    EXPECT_FALSE(m.busy());
}

TEST(SftpConnectModel, ProbeComparesWithAnotherDriveOnTheSameServer) {
    Sheet sheet;
    SFTPLogin first;
    first.host = "nas.local";
    first.user = "a";
    first.hostKey = kOtherHostKey;
    SFTPLogin otherPort = first;
    otherPort.port = 2222;
    otherPort.hostKey = kHostKey;
    sheet.others = {{CloudID{CloudProvider::sftp, "1"}, "p"}, {CloudID{CloudProvider::sftp, "2"}, "q"}};
    sheet.saved["sftp-1"] = otherPort;
    sheet.saved["sftp-2"] = first;
    sheet.probe = [](const SFTPLogin&, const std::optional<SFTPLogin>& p) {
        return SFTPTrust{p && p->hostKey == kOtherHostKey ? SFTPTrust::Kind::known : SFTPTrust::Kind::fresh,
                         kOtherHostKey};
    };
    auto& m = sheet.make();
    sheet.fillKey(m);
    m.connect();
    sheet.run();
    ASSERT_EQ(sheet.previous.size(), 1u);
    EXPECT_EQ(sheet.previous[0], first);
    EXPECT_FALSE(m.trust());
    ASSERT_EQ(sheet.checked.size(), 1u);
    EXPECT_EQ(sheet.checked[0].hostKey, kOtherHostKey);
    EXPECT_EQ(sheet.connected.size(), 1u);
}

TEST(SftpConnectModel, KeyThatChangedAfterThePromptIsNeverTrustedSilently) {
    Sheet sheet;
    auto& m = sheet.make();
    sheet.fillKey(m);
    m.connect();
    sheet.run();
    sheet.check = [](const SFTPLogin&) -> SFTPFolderCheck {
        throw SFTPError(SFTPError::Kind::hostKeyChanged, kOtherHostKey);
    };
    m.trustAndConnect();
    sheet.run();
    EXPECT_EQ(m.trust(), kOtherHostKey);
    EXPECT_TRUE(m.changedKey());
    EXPECT_FALSE(m.accepted());
    EXPECT_TRUE(sheet.connected.empty());
    EXPECT_NE(m.trustHeading().find("nas.local's identity changed"), std::string::npos);
    // The key refused is shown beside the one the user trusted in the prompt.
    EXPECT_EQ(m.previousKeyLine(), "the key you trusted before: ssh-ed25519 " + SSHConnect::fingerprint(kHostKey));
}

TEST(SftpConnectModel, ChangedVerdictShowsTheChangedPrompt) {
    Sheet sheet("me@nas.local", "home");
    sheet.probe = [](const SFTPLogin&, const std::optional<SFTPLogin>&) {
        return SFTPTrust{SFTPTrust::Kind::changed, kOtherHostKey};
    };
    auto& m = sheet.make();
    m.appear();
    sheet.run();
    m.setPassword("pw");
    m.setUseKey(false);
    m.connect();
    sheet.run();
    EXPECT_TRUE(m.changedKey());
    EXPECT_EQ(m.trust(), kOtherHostKey);
    EXPECT_EQ(m.previousKeyLine(), "") << "the saved login carries no key here";
}

// The changed-key prompt shows both fingerprints and how to see the real key on the
// server; the first-use prompt shows neither extra line.
TEST(SftpConnectModel, ChangedPromptShowsBothKeysAndTheCommandThatShowsTheRealOne) {
    Sheet sheet("me@nas.local", "home");
    sheet.save("me", "/home/me");
    sheet.saved[sheet.cloud.cloud.key()].hostKey = kHostKey;
    sheet.probe = [](const SFTPLogin&, const std::optional<SFTPLogin>& p) {
        return SFTPTrust{p && p->hostKey == kHostKey ? SFTPTrust::Kind::changed : SFTPTrust::Kind::fresh,
                         kOtherHostKey};
    };
    auto& m = sheet.make();
    m.appear();
    sheet.run();
    EXPECT_FALSE(m.useKey()) << "the sheet opens in the login mode the server uses";
    m.setPassword("pw");
    m.connect();
    sheet.run();
    ASSERT_TRUE(m.changedKey());
    EXPECT_EQ(m.trustKeyLine(), "ssh-ed25519 " + SSHConnect::fingerprint(kOtherHostKey));
    EXPECT_EQ(m.previousKeyLine(), "the key you trusted before: ssh-ed25519 " + SSHConnect::fingerprint(kHostKey));
    EXPECT_NE(m.trustCheckText().find("`ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub`"), std::string::npos)
        << m.trustCheckText();

    Sheet fresh;
    auto& first = fresh.make();
    fresh.fillKey(first);
    first.connect();
    fresh.run();
    ASSERT_TRUE(first.trust());
    EXPECT_EQ(first.previousKeyLine(), "");
    EXPECT_EQ(first.trustCheckText(), "");
}

// A key the user trusted in this sheet is not asked about again, whatever cleared it
// from the form in between (a failed login, the server field edited and typed back).
TEST(SftpConnectModel, TheQuestionIsAskedOncePerKey) {
    Sheet sheet;
    sheet.check = [](const SFTPLogin&) -> SFTPFolderCheck { throw SFTPError(SFTPError::Kind::authFailed); };
    auto& m = sheet.make();
    m.setHost("nas.local");
    m.setUseKey(false);
    m.setPassword("wrong");
    m.connect();
    sheet.run();
    ASSERT_EQ(m.trust(), kHostKey);
    m.trustAndConnect();
    sheet.run();
    EXPECT_FALSE(m.trust());
    EXPECT_TRUE(m.error());

    m.setHost("nas.locals");
    m.setHost("nas.local");
    m.setPassword("still wrong");
    m.connect();
    sheet.run();
    EXPECT_FALSE(m.trust()) << "asked again for a key already trusted here";
    ASSERT_EQ(sheet.checked.size(), 2u);
    EXPECT_EQ(sheet.checked[1].hostKey, kHostKey);

    // Another key for the same server is still asked about.
    sheet.probe = [](const SFTPLogin&, const std::optional<SFTPLogin>&) {
        return SFTPTrust{SFTPTrust::Kind::fresh, kOtherHostKey};
    };
    m.setPort("2222");
    m.setPort("22");
    m.connect();
    sheet.run();
    EXPECT_EQ(m.trust(), kOtherHostKey);
}

TEST(SftpConnectModel, WrongPassphraseStopsBeforeAnyConnection) {
    Sheet sheet;
    auto& m = sheet.make();
    sheet.fillKey(m);
    m.setPassphrase("wrong");
    m.connect();
    sheet.run();
    EXPECT_EQ(m.error(), "that passphrase doesn't open this key.");
    EXPECT_TRUE(sheet.probed.empty());
    m.setPassphrase("right");
    m.connect();
    sheet.run();
    ASSERT_EQ(sheet.probed.size(), 1u);
    EXPECT_EQ(sheet.probed[0].privateKey, "unlocked:" + kKey);
    EXPECT_FALSE(sheet.probed[0].passphrase);
}

TEST(SftpConnectModel, RefusalsAfterTheCheck) {
    const std::string root = [] {
        SFTPLogin l;
        l.host = "nas.local";
        l.user = "me";
        l.folder = "/home/me";
        return SFTPIdentity::rootID(l);
    }();
    struct Case {
        const char* what;
        std::function<void(Sheet&)> setUp;
        std::string error;
    };
    const Case cases[] = {
        {"shared folder",
         [](Sheet& s) { s.check = [](const SFTPLogin&) { return SFTPFolderCheck{"/srv/shared", true}; }; },
         "other users on nas.local can change files in this folder. tarvel drive is made for a folder only you "
         "write to: pick one, or press continue to use this one anyway."},
        {"same root as another drive",
         [root](Sheet& s) {
             s.others = {{CloudID{CloudProvider::sftp, "1"}, "photos"}};
             s.roots["sftp-1"] = root;
         },
         "this folder is already in tarvel drive, as photos. pick another folder."},
        {"same login and folder as another drive's saved login",
         [](Sheet& s) {
             s.others = {{CloudID{CloudProvider::sftp, "1"}, "photos"}};
             SFTPLogin l;
             l.host = "nas.local";
             l.user = "me";
             l.folder = "/home/me";
             s.roots["sftp-1"] = "something else";
             s.saved["sftp-1"] = l;
         },
         "this folder is already in tarvel drive, as photos. pick another folder."},
        {"another connect", [](Sheet& s) { s.reconnecting = "work"; }, "finish connecting work first."},
        {"another connect of a cloud gone", [](Sheet& s) { s.reconnecting = ""; },
         "finish connecting the other drive first."},
        {"name taken", [](Sheet& s) { s.taken.insert("nas.local"); },
         "“nas.local” is taken: another drive's folder in your file manager already has that name. pick another one."},
        {"name taken though it is the new drive's own shown name",
         [](Sheet& s) {
             s.taken.insert("nas.local");
             s.display = "nas.local";
         },
         "“nas.local” is taken: another drive's folder in your file manager already has that name. pick another one."},
        {"refused login", [](Sheet& s) {
             s.check = [](const SFTPLogin&) -> SFTPFolderCheck { throw SFTPError(SFTPError::Kind::authFailed); };
         },
         SFTPError(SFTPError::Kind::authFailed).errorDescription()},
    };
    for (const Case& c : cases) {
        Sheet sheet;
        c.setUp(sheet);
        auto& m = sheet.make();
        sheet.fillKey(m);
        m.connect();
        sheet.run();
        m.trustAndConnect();
        sheet.run();
        EXPECT_EQ(m.error(), c.error) << c.what;
        EXPECT_TRUE(sheet.connected.empty()) << c.what;
        EXPECT_TRUE(sheet.renamed.empty()) << c.what;
        EXPECT_FALSE(m.busy()) << c.what;
    }
}

TEST(SftpConnectModel, SharedFolderWarnsOnceUntilAConnectionFieldChanges) {
    Sheet sheet;
    sheet.check = [](const SFTPLogin&) { return SFTPFolderCheck{"/srv/shared", true}; };
    auto& m = sheet.make();
    sheet.fillKey(m);
    m.connect();
    sheet.run();
    m.trustAndConnect();
    sheet.run();
    ASSERT_TRUE(m.error());
    m.setUser("me2");
    m.connect();
    sheet.run();
    ASSERT_TRUE(m.error());  // warned again after an edit
    m.connect();
    sheet.run();
    EXPECT_FALSE(m.error());
    EXPECT_EQ(sheet.connected.size(), 1u);
}

TEST(SftpConnectModel, EditingAnotherFolderIsRefusedAndAKeptNamePasses) {
    Sheet sheet("me@nas.local", "home");
    sheet.adding = false;
    sheet.display = "home";
    sheet.taken.insert("home");  // its own name, seen as taken by the settings
    SFTPLogin stored;
    stored.host = "nas.local";
    stored.user = "me";
    stored.folder = "/home/me";
    stored.hostKey = kHostKey;
    sheet.saved[sheet.cloud.cloud.key()] = stored;
    sheet.roots[sheet.cloud.cloud.key()] = SFTPIdentity::rootID(stored);
    sheet.probe = [](const SFTPLogin&, const std::optional<SFTPLogin>& p) {
        return SFTPTrust{p && p->hostKey == kHostKey ? SFTPTrust::Kind::known : SFTPTrust::Kind::fresh, kHostKey};
    };
    auto& m = sheet.make();
    m.appear();
    sheet.run();
    m.setUseKey(false);
    m.setPassword("pw");
    sheet.check = [](const SFTPLogin&) { return SFTPFolderCheck{"/home/me/other", false}; };
    m.connect();
    sheet.run();
    EXPECT_EQ(m.error(), "that isn't the folder this server showed. a different folder? add it as a new server.");
    sheet.check = {};
    m.connect();
    sheet.run();
    EXPECT_FALSE(m.error());
    EXPECT_TRUE(sheet.renamed.empty());
    EXPECT_EQ(sheet.connected.size(), 1u);
}

TEST(SftpConnectModel, ClosedWhileCheckingHandsNothingOver) {
    Sheet sheet;
    auto& m = sheet.make();
    sheet.fillKey(m);
    m.connect();
    sheet.run();
    sheet.check = [&](const SFTPLogin&) {
        m.disappear();
        return SFTPFolderCheck{"/home/me", false};
    };
    m.trustAndConnect();
    sheet.run();
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.error());
    EXPECT_TRUE(sheet.connected.empty());
    EXPECT_EQ(sheet.done, 0);

    // A check that fails after the sheet closed leaves no message either.
    sheet.check = [&](const SFTPLogin&) -> SFTPFolderCheck {
        m.disappear();
        throw SFTPError(SFTPError::Kind::authFailed);
    };
    m.connect();
    sheet.run();
    EXPECT_FALSE(m.busy());
    EXPECT_FALSE(m.error());
}

std::vector<std::string>* gLogged = nullptr;
void keepLine(LogLevel, const std::string&, const std::string&, const std::string& text) {
    if (gLogged) gLogged->push_back(text);
}

// A failed login is logged by its case alone: the server and the user stay out.
TEST(SftpConnectModel, AFailedLoginIsLoggedWithoutTheServer) {
    std::vector<std::string> logged;
    gLogged = &logged;
    Logger::setSinkForTesting(keepLine);
    struct Case {
        std::exception_ptr error;
        const char* logged;
    } cases[] = {
        {std::make_exception_ptr(SFTPError(SFTPError::Kind::authFailed)), "sftp connect failed: authFailed"},
        {std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "x")),
         "sftp connect failed: unreachable"},
    };
    for (const Case& c : cases) {
        logged.clear();
        Sheet sheet;
        sheet.check = [e = c.error](const SFTPLogin&) -> SFTPFolderCheck { std::rethrow_exception(e); };
        auto& m = sheet.make();
        sheet.fillKey(m);
        m.connect();
        sheet.run();
        m.trustAndConnect();
        sheet.run();
        ASSERT_TRUE(m.error()) << c.logged;
        EXPECT_NE(std::find(logged.begin(), logged.end(), c.logged), logged.end()) << c.logged;
        for (const std::string& line : logged) EXPECT_EQ(line.find("nas.local"), std::string::npos) << line;
    }
    Logger::setSinkForTesting(nullptr);
    gLogged = nullptr;
}

TEST(SftpConnectModel, FailureTexts) {
    SFTPLogin login;
    login.host = "nas.local";
    login.port = 2222;
    auto text = [&](auto error) { return SftpConnectModel::failureText(std::make_exception_ptr(error), login); };
    EXPECT_EQ(text(TransportError(TransportError::Kind::cannotConnect, "x")),
              "couldn't reach nas.local on port 2222. check the address and that the server is up.");
    EXPECT_EQ(text(TransportError(TransportError::Kind::other, "x")),
              "signed in, but nas.local didn't start sftp. turn on its sftp service (on a nas, in its file services "
              "settings), or keep your shell's startup files (~/.bashrc, ~/.zshenv) quiet when not interactive.");
    EXPECT_EQ(text(SFTPError(SFTPError::Kind::notAFolder, "docs")), "docs isn't a folder on that server.");
}

}  // namespace
}  // namespace tarvel::app
