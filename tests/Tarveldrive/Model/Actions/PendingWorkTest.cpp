#include "Tarveldrive/Model/Actions/PendingWork.h"

#include "../App/ModelFixture.h"

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
namespace fs = std::filesystem;

namespace {

class PendingWorkTest : public ModelTest {
protected:
    std::shared_ptr<MetadataStore> store = connect(CloudID::google);
    fs::path scratch = dir.path() / "scratch";

    // Pending uploads (the first `cancelled` of them with their cancel requested) and
    // edits still being saved.
    void pending(int uploads, int cancelled, int edits) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        for (const Upload& u : store->pendingUploads()) store->removeUpload(u.id);
        for (int i = 0; i < uploads; ++i) {
            store->enqueue(upload("u" + std::to_string(i), UploadState::queued));
            if (i < cancelled) store->requestCancel("u" + std::to_string(i));
        }
        for (int i = 0; i < edits; ++i) {
            char name[37];
            std::snprintf(name, sizeof name, "0000000%d-0000-0000-0000-000000000000", i);
            std::ofstream(scratch / name) << "edit";
        }
    }
};

TEST_F(PendingWorkTest, TheRefusalSpeaksOfUploadsFirstAndCountsBothKindsInItsPronoun) {
    struct Case {
        int uploads, cancelled, edits;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {1, 0, 1, "a file is still uploading. let them finish, or cancel them in tarvel drive (Ctrl+Alt+F), then sign out."},
        {0, 0, 3, "3 files are still being saved. let them finish, then sign out."},
        {2, 1, 0, "a file is still uploading. let it finish, or cancel it in tarvel drive (Ctrl+Alt+F), then sign out."},
        {3, 0, 0, "3 files are still uploading. let them finish, or cancel them in tarvel drive (Ctrl+Alt+F), then sign out."},
        {0, 0, 1, "a file is still being saved. let it finish, then sign out."},
        {2, 2, 0, std::nullopt},
        {0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        pending(c.uploads, c.cancelled, c.edits);
        std::optional<Refusal> r = busyRefusal(store.get(), scratch, "sign out of work", "sign out");
        SCOPED_TRACE(std::to_string(c.uploads) + " uploads, " + std::to_string(c.edits) + " edits");
        ASSERT_EQ(r.has_value(), c.message.has_value());
        if (!r) continue;
        EXPECT_EQ(r->title, "can't sign out of work yet");
        EXPECT_EQ(r->message, *c.message);
    }
    // Without a store only the edits count.
    pending(2, 0, 0);
    EXPECT_FALSE(busyRefusal(nullptr, scratch, "sign out of work", "sign out").has_value());
}

TEST_F(PendingWorkTest, AnUnreadableStoreRefusesRightNow) {
    store->pool().write([](db::WriteTx& tx) { tx.db.exec("DROP TABLE uploads"); });
    std::optional<Refusal> r = busyRefusal(store.get(), scratch, "sign out of work", "sign out");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, "couldn't sign out of work right now");
    EXPECT_FALSE(r->message.empty());
    EXPECT_ANY_THROW(checkSwitch(*store->account(), store.get(), scratch, "b@example.com"));
}

TEST_F(PendingWorkTest, ASwitchIsRefusedWhileWorkWaitsForTheOldAccount) {
    const std::string advice = "let them finish (or cancel them in tarvel drive, Ctrl+Alt+F), then";
    struct Case {
        int uploads, cancelled, edits;
        std::string old, now;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, "a@example.com", "b@example.com",
         "that's b@example.com, not a@example.com. 1 file still waiting to upload to a@example.com. sign in as "
         "a@example.com, or " + advice + " sign out to switch accounts."},
        {3, 0, 2, "a@example.com", "b@example.com",
         "that's b@example.com, not a@example.com. 3 files still waiting to upload to a@example.com. sign in as "
         "a@example.com, or " + advice + " sign out to switch accounts."},
        {0, 0, 1, "B@Example.com", "b@example.com",
         "your tarvel drive folder in b@example.com is a new one. some edits still waiting to upload to the old one. "
         "let them finish saving, then sign out to start fresh."},
        {2, 0, 0, "", "b@example.com",
         "your tarvel drive folder in b@example.com is a new one. 2 files still waiting to upload to the old one. " +
             advice + " sign out to start fresh."},
        {2, 2, 0, "a@example.com", "b@example.com", std::nullopt},
    };
    for (const Case& c : cases) {
        pending(c.uploads, c.cancelled, c.edits);
        Account stored = *store->account();
        stored.email = c.old;
        SCOPED_TRACE(c.old + " -> " + c.now);
        if (!c.message) {
            EXPECT_NO_THROW(checkSwitch(stored, store.get(), scratch, c.now));
            continue;
        }
        try {
            checkSwitch(stored, store.get(), scratch, c.now);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), *c.message);
        }
    }
}

}  // namespace
