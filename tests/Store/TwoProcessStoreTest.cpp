// Two processes write and read one store at once, as the application and the file
// system do: no busy error reaches them and no row is lost.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;

class TwoProcessStoreTest : public testing::StoreTest {};

TEST_F(TwoProcessStoreTest, ConcurrentWritersAndReadersLoseNothing) {
    constexpr int kRows = 300;
    store->upsert({folderItem("shared", "root", "shared")}, true);
    const std::filesystem::path file = home() / "db-google.sqlite";
    auto worker = [&](const std::string& who) {
        return [file, who] {
            MetadataStore mine(file);
            for (int i = 0; i < kRows; ++i) {
                const std::string id = who + std::to_string(i);
                // Each row is one write: an item (numbered from the shared counter),
                // an upload and a local change; reads run between the writes.
                mine.upsert({fileItem(id, "shared", id)}, true);
                mine.enqueue(Upload(std::nullopt, "shared", id, id, 1, std::nullopt, std::nullopt, false, "up-" + id,
                                    SystemTime(std::chrono::seconds(i))));
                mine.markLocalChange({id});
                if (!mine.item(id) || mine.children("shared").empty()) return false;
                if (i % 50 == 0 && mine.pendingUploads().size() < size_t(i + 1)) return false;
            }
            return true;
        };
    };
    // A connection must not cross a fork: the children open their own, and this
    // process opens the store again once they are done.
    store.reset();
    std::vector<int> statuses = testing::runTogetherInChildren({worker("a"), worker("b")});
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    store = std::make_unique<MetadataStore>(file, clock);

    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE parentId = 'shared'"), 2 * kRows);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT fileId) FROM items"), 2 * kRows + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM uploads"), 2 * kRows);
    EXPECT_EQ(count("SELECT COUNT(*) FROM localChanges"), 2 * kRows);
    EXPECT_EQ(store->children("shared").size(), size_t(2 * kRows));
}

}  // namespace
}  // namespace tarvel
