/*
 * Shares a Dropbox folder through ShareLinks and expects the provider's own link back, then marks
 * the same item encrypted and expects a refusal with no sharing request sent.
 */
#include "CloudAccess/EngineError.h"
#include "CloudStack/ShareLinks.h"
#include "Dropbox/DropboxFixture.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

class ShareLinksDropboxTest : public testing::DropboxFixture {};

TEST_F(ShareLinksDropboxTest, DropboxGivesItsOwnLinksAndRefusesEncryptedItems) {
    std::shared_ptr<DropboxClient> client = makeClient();
    ShareLinks links(client, "site.test", rootId(), [] { return std::nullopt; });
    const std::string folder = server.addFolder("/Tarvel Drive/Photos");
    Item item(folder, rootId(), "Photos", std::nullopt, true, 0, std::nullopt, std::nullopt, 1, std::nullopt, false,
              false, std::nullopt, std::nullopt);
    const std::string link = links.link(item);
    EXPECT_EQ(link, client->sharedLink(folder));  // the folder's own link, no manifest
    EXPECT_EQ(link.find("site.test"), std::string::npos);

    // The three counters are read as one sum, so the comparison at the end holds whichever of
    // these endpoints a link attempt would use.
    auto sharingCalls = [&] {
        return server.count("sharing/create_shared_link_with_settings") + server.count("sharing/list_shared_links") +
               server.count("files/get_metadata");
    };
    const size_t before = sharingCalls();
    // The item keeps an id the server knows, so the refusal comes from its flags and not from a
    // missing file.
    item.isFolder = false;
    item.isEncrypted = true;
    try {
        links.link(item);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::encryptedLinkNeedsGoogle);
    }
    EXPECT_EQ(sharingCalls(), before);
}

}  // namespace
}  // namespace tarvel
