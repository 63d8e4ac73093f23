#include "Tarveldrive/Model/App/CoreCloudAccount.h"

#include "CloudStack/Backends.h"
#include "Store/MetadataStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::app;

TEST(CoreCloudAccountTest, EveryProviderGetsItsBackendAndABootstrapOnlyWithAStore) {
    Backends::registerBuiltIn();
    tarvel::testing::TempDir dir;
    Paths paths(dir.path() / "Library");
    paths.createDirectories();
    CloudAccountFactory make = coreAccountFactory(TDConfig("id", "rid", "key", "", ""), paths);
    for (const CloudID& id : {CloudID::google, CloudID::dropbox, CloudID(CloudProvider::sftp, "0000ffff")}) {
        auto store = std::make_shared<MetadataStore>(paths.dbURL(id));
        auto withStore = std::dynamic_pointer_cast<CoreCloudAccount>(make(id, store));
        ASSERT_NE(withStore, nullptr);
        EXPECT_TRUE(withStore->hasBootstrap()) << id.key();
        EXPECT_NE(withStore->drive(), nullptr);
        EXPECT_FALSE(make(id, nullptr)->hasBootstrap()) << id.key();
    }
}
