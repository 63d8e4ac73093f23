#include "Tarveldrive/Model/Actions/ShareActions.h"

#include "../App/ModelFixture.h"
#include "FakeActionPorts.h"

#include <cctype>
#include <cstring>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
namespace fs = std::filesystem;

namespace {

Item file(const std::string& id, const std::string& parent, const std::string& name, bool folder = false) {
    return Item(id, parent, name, std::nullopt, folder, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                false, false, std::nullopt, std::nullopt);
}

// A file URL as file managers write it: every byte outside the unreserved set encoded.
std::string fileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c)) out += char(c);
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

Task<void> copyLinks(ShareActions& share, std::vector<std::string> files) { co_await share.copyShareLinks(files); }

Task<void> linkInto(ShareActions& share, Item item, std::string* link, std::string* error) {
    try {
        *link = co_await share.shareLink(item);
    } catch (const std::exception& e) {
        *error = e.what();
    }
}

class ShareActionsTest : public ModelTest {
protected:
    FakePrompts prompts;
    FakeDesktop desktop;
    std::unique_ptr<ShareActions> share;
    std::shared_ptr<MetadataStore> google;

    void ready() {
        google = connect(CloudID::google);
        std::vector<Item> items{file("f-photos", "root", "Photos", true)};
        for (char c = 'a'; c <= 'g'; ++c) items.push_back(file(std::string("id-") + c, "root", std::string(1, c) + ".txt"));
        google->upsert(items, true);
        build();
        share = std::make_unique<ShareActions>(*model, desktop, prompts);
    }
    std::string inDrive(const std::string& name) { return (model->cloudFolder(*entry(CloudID::google)) / name).string(); }
    void copy(std::vector<std::string> files) {
        start(copyLinks(*share, std::move(files)));
        queue.drain();
    }
    FakeAccount& googleAccount() { return account(CloudID::google); }
};

TEST_F(ShareActionsTest, TheConfirmationNamesTheItemsAndReturnCancels) {
    ready();
    copy({inDrive("a.txt"), inDrive("b.txt")});
    ASSERT_EQ(prompts.questions.size(), 1u);
    const Confirmation& q = prompts.questions[0];
    EXPECT_EQ(q.message, "share \u201ca.txt\u201d, \u201cb.txt\u201d?");
    EXPECT_EQ(q.informative, "anyone with the link can open these.");
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"copy links", "cancel"}));
    EXPECT_EQ(q.buttons.at(q.returnButton), "cancel");
    // The fake presses Return: nothing is made or copied.
    EXPECT_TRUE(googleAccount().linked.empty());
    EXPECT_TRUE(desktop.clipboard.empty());

    copy({fileUrl(inDrive("Photos"))});
    EXPECT_EQ(prompts.questions.back().informative, "anyone with the link can open this folder and everything in it.");
    EXPECT_EQ(prompts.questions.back().buttons.front(), "copy link");
}

TEST_F(ShareActionsTest, SevenConfirmedFilesGiveSevenLinksOnePerLine) {
    ready();
    prompts.answer = 0;
    std::vector<std::string> files;
    for (char c = 'a'; c <= 'g'; ++c) files.push_back(inDrive(std::string(1, c) + ".txt"));
    // The file manager may hand over an encoded URL.
    std::string encoded = fileUrl(inDrive("c.txt"));
    encoded.replace(encoded.find("c.txt"), 1, "%63");
    files[2] = encoded;
    copy(files);
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].message, "share \u201ca.txt\u201d, \u201cb.txt\u201d, \u201cc.txt\u201d, "
                                            "\u201cd.txt\u201d, \u201ce.txt\u201d and 2 more?");
    ASSERT_EQ(desktop.clipboard.size(), 1u);
    EXPECT_EQ(desktop.clipboard[0], "https://link/id-a\nhttps://link/id-b\nhttps://link/id-c\nhttps://link/id-d\n"
                                    "https://link/id-e\nhttps://link/id-f\nhttps://link/id-g");
    EXPECT_EQ(desktop.sounds, std::vector<std::string>{"Pop"});
    EXPECT_TRUE(prompts.errors.empty());
}

TEST_F(ShareActionsTest, APartWayFailureKeepsTheLinksMadeAndNamesTheFailedItem) {
    ready();
    prompts.answer = 0;
    googleAccount().linkAnswer = [](const Item& item) -> std::string {
        if (item.name == "c.txt") throw std::runtime_error("the cloud said no.");
        return "https://link/" + item.driveId;
    };
    copy({inDrive("a.txt"), inDrive("b.txt"), inDrive("c.txt"), inDrive("d.txt")});
    EXPECT_EQ(desktop.clipboard, std::vector<std::string>{"https://link/id-a\nhttps://link/id-b"});
    EXPECT_EQ(desktop.sounds, std::vector<std::string>{"Pop"});
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0], std::make_pair(std::string("couldn't make a link for \u201cc.txt\u201d"),
                                                std::string("the cloud said no.")));
    EXPECT_EQ(googleAccount().linked, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    // The first one failing copies nothing.
    googleAccount().linkAnswer = [](const Item&) -> std::string { throw std::runtime_error("no"); };
    copy({inDrive("a.txt")});
    EXPECT_EQ(desktop.clipboard.size(), 1u);
    EXPECT_EQ(desktop.sounds.size(), 1u);
}

TEST_F(ShareActionsTest, SelectionsOutsideTheCloudsAreRefusedBeforeAnyLinkIsMade) {
    ready();
    const CloudID listed(CloudProvider::google, "5e5e5e5e");
    settings->add(listed, "work");  // listed, never connected
    std::string folder = model->settings().folderName(CloudID::google);
    fs::path mount = model->mountPoint();
    struct Case {
        std::vector<std::string> files;
        std::string alert;
    };
    std::vector<Case> cases = {
        {{inDrive("a.txt"), inDrive("new.txt"), inDrive("b.txt")},
         "new.txt isn't in your " + folder + " yet. try again once it has uploaded."},
        {{mount.string()}, mount.filename().string() + " isn't in tarvel drive"},
        {{(dir.path() / "elsewhere.txt").string()}, "elsewhere.txt isn't in tarvel drive"},
        {{(mount / model->settings().folderName(listed) / "x.txt").string()}, "x.txt isn't in tarvel drive"},
        {{"file://otherhost/a.txt"}, "file://otherhost/a.txt isn't in tarvel drive"},
        {{inDrive("")}, "pick a file or folder inside " + folder},
    };
    for (const Case& c : cases) {
        prompts.alerts.clear();
        copy(c.files);
        EXPECT_EQ(prompts.alerts, std::vector<std::string>{c.alert});
    }
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_TRUE(googleAccount().linked.empty());
    copy({});
    EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(ShareActionsTest, SftpServersHaveNoLinks) {
    const CloudID server(CloudProvider::sftp, "0000ffff");
    settings->add(server, "server");
    auto store = connect(server, "sftp-root:x");
    store->upsert({file("sftp:1", "sftp-root:x", "notes.txt")}, true);
    build();
    share = std::make_unique<ShareActions>(*model, desktop, prompts);

    std::string link, error;
    start(linkInto(*share, *store->item("sftp:1"), &link, &error));
    queue.drain();
    EXPECT_EQ(error, ShareActions::sftpRefusal);
    EXPECT_EQ(std::string(ShareActions::sftpRefusal), "sftp servers have no share links. send the file itself instead.");

    copy({(model->cloudFolder(*entry(server)) / "notes.txt").string()});
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0], std::make_pair(std::string("notes.txt can't be shared"), std::string(error)));
}

TEST_F(ShareActionsTest, FileUrlsAreReadStrictly) {
    struct Case {
        std::string text;
        std::optional<fs::path> path;
    };
    std::vector<Case> cases = {
        {"/a/b c", fs::path("/a/b c")},
        {"file:///a/b%20c", fs::path("/a/b c")},
        {"file://localhost/a", fs::path("/a")},
        {"file://server/a", std::nullopt},
        {"file:///a/%00b", std::nullopt},
        {std::string("/a\0b", 4), std::nullopt},
        {"file:///a/%zz", std::nullopt},
        {"https://example.com/a", std::nullopt},
        {"relative/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ShareActions::localPath(c.text), c.path) << c.text;
}

}  // namespace
