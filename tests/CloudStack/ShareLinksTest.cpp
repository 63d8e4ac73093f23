/*
 * Drives ShareLinks through a real DriveClient against a fake Drive server, and checks both sides
 * of a share: the text of the link and what the server holds afterwards. A file link names the
 * file itself, while a folder link names an encrypted manifest whose key travels in the link's
 * fragment. Nested folders get manifests of their own, opened with keys found in the parent's
 * manifest, so the tests walk down the chain by decrypting each level. The fixture starts locked,
 * and a test that needs the master key sets unlocked before it shares.
 */
#include "CloudAccess/EngineError.h"
#include "CloudAccess/ServiceURLs.h"
#include "CloudStack/ShareLinks.h"
#include "Encryption/Base64URL.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "GoogleDrive/DriveClient.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/MemoryDrive.h"
#include "fakes/Thrown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvel {
namespace {

using testing::FakeGoogleDrive;

// The link's fragment as ordered pairs, values left encoded.
std::vector<std::pair<std::string, std::string>> fragment(const std::string& link) {
    // Each round cuts one pair off the front. For "#n=YQ&m=x" the first round gives n and YQ and
    // leaves "m=x"; the second finds no ampersand, so the pair takes the whole rest and the loop
    // ends. Order is kept because the tests check which parameter comes first.
    std::vector<std::pair<std::string, std::string>> out;
    std::string rest = link.substr(link.find('#') + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string pair = rest.substr(0, amp);
        out.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return out;
}
std::string idOf(const std::string& link) {
    const size_t start = link.find("/s/") + 3;
    return link.substr(start, link.find('#') - start);
}

class ShareLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = server.addFolder({.name = "Tarvel Drive"});
        DriveClient::Options o;
        o.apiHost = server.baseURL();
        client = std::make_shared<DriveClient>(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
                                               false, o);
    }
    // Each call builds a new object, so a repeated share can rely on what the server holds but not
    // on anything an earlier ShareLinks remembered. The callback reads unlocked when it is run,
    // not when the object is made.
    ShareLinks links() {
        return ShareLinks(client, "site.test", root, [this] { return unlocked ? std::optional(masterKey) : std::nullopt; });
    }
    // Public means readable by anyone; a permission for anyone with another role does not count.
    // The id must be one the server holds.
    bool isPublic(const std::string& id) {
        const auto f = server.file(id);
        for (const auto& p : f->permissions)
            if (p.type == "anyone" && p.role == "reader") return true;
        return false;
    }
    // The parent is the root whatever folder the file really sits in, and both the folder and the
    // encrypted flag start out false. Tests set the flag they need on the returned item.
    Item plainItem(const std::string& id, const std::string& name) {
        return Item(id, root, name, std::nullopt, false, 5, std::nullopt, std::nullopt, 1, std::nullopt, false, false,
                    std::nullopt, std::nullopt);
    }
    // An encrypted file as the drive stores it; returns its id and file key.
    std::pair<std::string, SymmetricKey> addEncrypted(const std::string& name, const std::string& parent) {
        // The header is made from both keys, which lets the master key recover the file key later.
        // The name is encrypted under a separate key derived from the master key, so the server
        // never holds the readable name.
        SymmetricKey fk = SymmetricKey::random();
        const TDE1::Header header(fk, masterKey);
        std::string id = server.addFile({.name = TDNames::encName(name, TDKeys::nameKey(masterKey)),
                                         .parent = parent,
                                         .appProperties = {{"tdEnc", "1"}},
                                         .content = TDE1::encrypt("hello", fk, header)});
        return {id, fk};
    }
    // A manifest's JSON, opened with the key string of a link.
    nlohmann::json openManifest(const std::string& id, const std::string& k) {
        // Works with the key from a link alone, as a recipient without the master key would. The
        // plaintext size is computed from the stored length, and the range for all of the
        // plaintext then tells which bytes to cut out after parsing the header. The upper bound is
        // exclusive, so upper minus lower is the length.
        const std::string content = server.file(id)->content;
        const TDE1::Header header = TDE1::Header::parse(content);
        const SymmetricKey key(Base64URL::decode(k));
        const int64_t size = TDE1::plaintextSize(int64_t(content.size()));
        const TDE1::CiphertextRange range = TDE1::ciphertextRange({0, size}, size);
        return nlohmann::json::parse(TDE1::decrypt(
            std::string_view(content).substr(size_t(range.byteRange.lower), size_t(range.byteRange.upper - range.byteRange.lower)),
            {0, size}, size, key, header));
    }

    // Declared before the client, so it is destroyed after the fixture has let go of its client.
    FakeGoogleDrive server;
    std::string root;
    std::shared_ptr<DriveClient> client;
    SymmetricKey masterKey = SymmetricKey::random();
    bool unlocked = false;
};

TEST_F(ShareLinksTest, APlainFileLink) {
    std::string id = server.addFile({.name = "report.pdf", .parent = root, .content = "hello"});
    const std::string link = links().link(plainItem(id, "report.pdf"));
    // The slash of the media type is written as %2F, since parameter values are percent-encoded in
    // the fragment.
    EXPECT_EQ(link, "https://site.test/s/" + id + "#n=cmVwb3J0LnBkZg&m=application%2Fpdf");
    EXPECT_TRUE(isPublic(id));
    EXPECT_EQ(links().link(plainItem(id, "report.pdf")), link);  // again: same link

    // A name without an extension gives no hint of a type, so the link falls back to
    // application/octet-stream.
    std::string other = server.addFile({.name = "a", .parent = root, .content = "x"});
    EXPECT_EQ(fragment(links().link(plainItem(other, "a"))),
              (std::vector<std::pair<std::string, std::string>>{{"n", "YQ"}, {"m", "application%2Foctet-stream"}}));
}

TEST_F(ShareLinksTest, AnEncryptedFileLinkCarriesItsKeyFirst) {
    // Must be set before the share: without the master key an encrypted item is refused.
    unlocked = true;
    auto [id, fk] = addEncrypted("notes.txt", root);
    Item item = plainItem(id, "notes.txt");
    item.isEncrypted = true;
    const std::string link = links().link(item);
    auto params = fragment(link);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0], (std::pair<std::string, std::string>{"k", ShareLinks::keyString(fk.data())}));
    // Unpadded base64url turns a 32-byte key into 43 characters: ten groups of three bytes give
    // 40, and the two bytes left over give 3.
    EXPECT_EQ(params[0].second.size(), 43u);
    EXPECT_EQ(params[1].first, "n");
    // The type follows the item's readable name, although the name stored on the server is
    // encrypted.
    EXPECT_EQ(params[2], (std::pair<std::string, std::string>{"m", "text%2Fplain"}));
    EXPECT_EQ(links().link(item), link);
}

TEST_F(ShareLinksTest, ALockedDriveMakesNothingPublic) {
    // unlocked stays false here, so the key callback has nothing to give.
    auto [file, fk] = addEncrypted("notes.txt", root);
    Item item = plainItem(file, "notes.txt");
    item.isEncrypted = true;
    EXPECT_THROW(links().link(item), EngineError);
    EXPECT_FALSE(isPublic(file));

    std::string folder = server.addFolder({.name = "F", .parent = root});
    // This file could be shared without a key. It must stay private all the same, because its
    // encrypted sibling makes the folder as a whole impossible to share; publishing file by file
    // until the first failure would break this.
    std::string plain = server.addFile({.name = "first.txt", .parent = folder, .content = "x"});
    addEncrypted("second.txt", folder);
    Item folderItem = plainItem(folder, "F");
    folderItem.isFolder = true;
    try {
        links().link(folderItem);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::locked);
    }
    EXPECT_FALSE(isPublic(plain));
    // The two children are the encrypted file and the folder F, both added above.
    EXPECT_EQ(server.children(root).size(), 2u);  // no manifest written
}

TEST_F(ShareLinksTest, ThreeFolderLevelsGiveThreeManifests) {
    // The tree is A with top.txt and B, then B with C, then C with deep.txt. Plain and encrypted
    // items are mixed on purpose: B and deep.txt are encrypted, while A, C and top.txt are not.
    unlocked = true;
    const SymmetricKey nameKey = TDKeys::nameKey(masterKey);
    std::string a = server.addFolder({.name = "A", .parent = root});
    std::string b = server.addFolder({.name = TDNames::encName("B", nameKey), .parent = a, .appProperties = {{"tdEnc", "1"}}});
    std::string c = server.addFolder({.name = "C", .parent = b});
    std::string top = server.addFile({.name = "top.txt", .parent = a, .content = "12345"});
    auto [deep, fk] = addEncrypted("deep.txt", c);
    // A file marked as a manifest inside the shared folder itself. It must not show up among the
    // shared items.
    server.addFile({.name = ".td-share-manifest", .parent = a, .appProperties = {{"tdManifest", "1"}}, .content = "x"});
    Item item = plainItem(a, "A");
    item.isFolder = true;

    const std::string link = links().link(item);
    auto params = fragment(link);
    // A folder link has no n or m; the folder's name is inside the manifest, where it can be read
    // only with k.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].first, "k");
    EXPECT_EQ(params[1], (std::pair<std::string, std::string>{"f", "1"}));
    const std::string topManifest = idOf(link);
    // The manifest lies in the drive's root and not in the shared folder, and its tdManifestFor
    // property ties it to the folder it describes.
    EXPECT_EQ(server.file(topManifest)->parents, std::vector<std::string>{root});
    EXPECT_EQ(server.file(topManifest)->appProperties,
              (std::map<std::string, std::string>{{"tdManifest", "1"}, {"tdManifestFor", a}}));
    EXPECT_TRUE(isPublic(topManifest));
    // The drive's master key opens the manifest's key too.
    EXPECT_EQ(ShareLinks::keyString(TDE1::Header::parse(server.file(topManifest)->content).fileKey(masterKey).data()),
              params[0].second);

    nlohmann::json m1 = openManifest(topManifest, params[0].second);
    EXPECT_EQ(m1["v"], 1);
    EXPECT_EQ(m1["name"], "A");
    ASSERT_EQ(m1["items"].size(), 2u);  // the drive's own file left out
    // The order of the entries is not part of what is tested, so the folder is picked out by its
    // name.
    nlohmann::json sub = m1["items"][0]["name"] == "B" ? m1["items"][0] : m1["items"][1];
    nlohmann::json file = m1["items"][0]["name"] == "B" ? m1["items"][1] : m1["items"][0];
    // The whole entry is compared, which also shows that a plain file carries no key. The size 5
    // is the length of "12345".
    EXPECT_EQ(file, (nlohmann::json{{"id", top}, {"name", "top.txt"}, {"size", 5}, {"mime", "text/plain"}}));
    EXPECT_TRUE(isPublic(top));
    EXPECT_EQ(sub["folder"], true);
    // A subfolder is reached through its manifest and key, so its own Drive id is not given away.
    EXPECT_FALSE(sub.contains("id"));

    // Each step takes the next manifest's id and key from the entry just opened: the link opens A,
    // A's entry opens B, B's entry opens C, and C's entry holds the file key of deep.txt.
    nlohmann::json m2 = openManifest(sub["manifest"], sub["k"]);
    EXPECT_EQ(m2["name"], "B");
    ASSERT_EQ(m2["items"].size(), 1u);
    nlohmann::json m3 = openManifest(m2["items"][0]["manifest"], m2["items"][0]["k"]);
    EXPECT_EQ(m3["name"], "C");
    ASSERT_EQ(m3["items"].size(), 1u);
    EXPECT_EQ(m3["items"][0]["id"], deep);
    EXPECT_EQ(m3["items"][0]["name"], "deep.txt");
    EXPECT_EQ(m3["items"][0]["k"], ShareLinks::keyString(fk.data()));
    EXPECT_TRUE(isPublic(deep));

    // One each for A, B and C. The manifest planted inside A is not counted, because it is not a
    // child of the root.
    int manifests = 0;
    for (const auto& f : server.children(root)) manifests += f.name == ".td-share-manifest";
    EXPECT_EQ(manifests, 3);

    // Shared again: the same manifests rewritten in place, and the same link.
    EXPECT_EQ(links().link(item), link);
    manifests = 0;
    for (const auto& f : server.children(root)) manifests += f.name == ".td-share-manifest";
    EXPECT_EQ(manifests, 3);
}

TEST_F(ShareLinksTest, APlainDriveKeepsTheManifestIdWithANewKey) {
    // The drive stays locked, so there is no master key that could open the first manifest's key
    // again.
    std::string folder = server.addFolder({.name = "Empty", .parent = root});
    Item item = plainItem(folder, "Empty");
    item.isFolder = true;
    const std::string first = links().link(item);
    const std::string second = links().link(item);
    EXPECT_EQ(idOf(first), idOf(second));
    // The manifest is rewritten under its old id with a fresh key, so the earlier link no longer
    // carries the current key.
    EXPECT_NE(fragment(first)[0].second, fragment(second)[0].second);
    // An empty folder still gets a manifest, with items as an empty array and not left out.
    EXPECT_EQ(openManifest(idOf(second), fragment(second)[0].second),
              (nlohmann::json{{"v", 1}, {"name", "Empty"}, {"items", nlohmann::json::array()}}));
}

TEST_F(ShareLinksTest, AFolderShareFailingPartWayReportsWhatItMadePublic) {
    std::string folder = server.addFolder({.name = "F", .parent = root});
    std::string first = server.addFile({.name = "1.txt", .parent = folder, .content = "x"});
    std::string second = server.addFile({.name = "2.txt", .parent = folder, .content = "x"});
    // The fault is bound to the second file's permissions path, so the first file goes public
    // before the share stops. The error has to name exactly that one, letting a caller know what
    // is already exposed.
    server.failNext("/drive/v3/files/" + second + "/permissions", 404, "notFound");
    try {
        links().shareFolder(folder, "F");
        FAIL() << "no error";
    } catch (const ShareError& e) {
        EXPECT_EQ(e.madePublic(), std::vector<std::string>{first});
    }
}

// An error made without a cause (a caller that had none to hand) still reads.
TEST(ShareErrorTest, WithoutACauseItReadsAsAnUnknownError) {
    // A null cause must be handled apart, since rethrowing a null exception_ptr to read its text
    // is not allowed.
    const ShareError error({"f1", "f2"}, nullptr);
    EXPECT_STREQ(error.what(), "sharing stopped after 2 files were made public: unknown error");
    EXPECT_EQ(error.cause(), nullptr);
    EXPECT_EQ(error.madePublic(), (std::vector<std::string>{"f1", "f2"}));
    // With an empty list the message still gives the count, as 0, followed by the text of the
    // cause.
    const ShareError caused({}, std::make_exception_ptr(std::runtime_error("HTTP 500")));
    EXPECT_STREQ(caused.what(), "sharing stopped after 0 files were made public: HTTP 500");
}

// A cloud that lists a folder inside itself, or folders without end: the share ends
// with an error before anything is made public or written.
TEST_F(ShareLinksTest, AFolderInsideItselfOrTooDeepIsRefused) {
    std::string folder = server.addFolder({.name = "F", .parent = root});
    std::string file = server.addFile({.name = "1.txt", .parent = folder, .content = "x"});
    testing::FakeServer::Fault itself;
    // With status 200 the fault serves as a scripted answer: the next listing reports the folder
    // as its own child.
    itself.status = 200;
    itself.body = nlohmann::json{{"files", {{{"id", folder}, {"name", "F"}, {"mimeType", DriveFile::folderMimeType},
                                             {"parents", {folder}}}}}}.dump();
    server.server().failNext("/drive/v3/files", itself);
    auto cycle = testing::thrownBy<DriveError>([&] { links().shareFolder(folder, "F"); });
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->kind(), DriveError::Kind::invalidResponse);

    // The loop adds kMaxShareDepth levels below the folder, which with the folder itself makes one
    // level more than the limit. With a limit of 3 the chain would be F, d0, d1, d2.
    std::string deepest = folder;
    for (size_t i = 0; i < ShareLinks::kMaxShareDepth; ++i)
        deepest = server.addFolder({.name = "d" + std::to_string(i), .parent = deepest});
    auto tooDeep = testing::thrownBy<DriveError>([&] { links().shareFolder(folder, "F"); });
    ASSERT_TRUE(tooDeep);
    EXPECT_EQ(tooDeep->status(), 400);
    EXPECT_EQ(tooDeep->reason(), "shareTooDeep");
    EXPECT_FALSE(isPublic(file));
    // The files and folders were put straight into the fake, so a POST in the request log would
    // have come from one of the two shares.
    for (const auto& r : server.server().requests())
        EXPECT_NE(r.method, "POST") << r.path;  // no manifest, no permission
}

// The site is the configuration's key, or the published domain when the key is empty.
TEST_F(ShareLinksTest, TheSiteComesFromTheConfiguration) {
    std::string id = server.addFile({.name = "a", .parent = root, .content = "x"});
    const std::vector<std::pair<TDConfig, std::string>> cases = {
        {TDConfig(), "https://tarveldrive.com/s/"},
        {TDConfig("", "", "", "links.example.org", ""), "https://links.example.org/s/"},
    };
    // The same file is shared in each round, so nothing but the prefix may differ.
    for (const auto& [config, prefix] : cases) {
        ShareLinks l(client, ServiceURLs::siteDomain(config), root, [] { return std::nullopt; });
        EXPECT_EQ(l.link(plainItem(id, "a")), prefix + id + "#n=YQ&m=application%2Foctet-stream");
    }
}

TEST_F(ShareLinksTest, BackendsWithoutGoogleLinks) {
    auto memory = std::make_shared<testing::MemoryDrive>();
    ShareLinks sftp(memory, "site.test", "root", [] { return std::nullopt; });
    EXPECT_THROW(sftp.link(plainItem("x", "x")), DriveError);
    // The refusal comes before the backend is asked anything.
    EXPECT_TRUE(memory->calls().empty());
    // A malformed site is the caller's mistake and gives invalid_argument, whereas a bad id, which
    // comes from the cloud, gives DriveError below.
    EXPECT_THROW(ShareLinks::linkURL("bad site/", "id", {}), std::invalid_argument);
    // A space becomes %20 and a plus sign %2B, so the two cannot be confused when the fragment is
    // decoded.
    EXPECT_EQ(ShareLinks::linkURL("site.test", "X", {{"m", "a/b+c d"}}), "https://site.test/s/X#m=a%2Fb%2Bc%20d");
    // An id from the cloud never reshapes the link.
    for (const char* id : {"", "a#k=x", "a/b", "a?b", "a b", "a&b"})
        EXPECT_THROW(ShareLinks::linkURL("site.test", id, {}), DriveError) << id;
}

}  // namespace
}  // namespace tarvel
