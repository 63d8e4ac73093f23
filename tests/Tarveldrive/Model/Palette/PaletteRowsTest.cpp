/*
 * Checks which rows the palette builds from the clouds' state and stores, in what order, and what
 * running a row does to the host and the store. Each test starts with threeClouds, then changes
 * observable fields or adds items to a cloud's store, and reads the result back through the
 * palette. Rows reflect the state at the moment they are asked for, so a test can flip a flag and
 * ask again. Search is the exception: its answer is delivered through the main queue, which must
 * be drained before the results change.
 */
#include "PaletteFixture.h"

#include "Tarveldrive/Model/Palette/PaletteTexts.h"

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
using namespace std::chrono_literals;

namespace {

const CloudID kSftp(CloudProvider::sftp, "0000ffff");

class PaletteRowsTest : public PaletteTest {
protected:
    // google, dropbox and an sftp server, all connected.
    void threeClouds() {
        // The order matters: the server must be in the settings before build() so that the model
        // has three clouds to mark connected, and the palette is made last, over the finished
        // state.
        settings->add(kSftp, "nas");
        build();
        for (auto& c : model->clouds.get()) c->connected.set(true);
        makePalette();
    }
    // Dereferences the entry unchecked, so threeClouds must have run and the id must be one of its
    // three clouds.
    Cloud& cloud(const CloudID& id) { return *entry(id); }
};

// The counter n runs on across the clouds, so google holds report 0 to 30, dropbox 31 to 61 and
// sftp 62 to 92. All 93 match "report", yet google alone fills the limit of 30. "report 9" would
// also match 90 to 92 on the sftp server, so a stale answer would show up as ids without the
// google prefix.
TEST_F(PaletteRowsTest, SearchKeepsTheFirstCloudsThirtyAndOnlyTheLatestAnswer) {
    threeClouds();
    int n = 0;
    for (const CloudID& id : {CloudID::google, CloudID::dropbox, kSftp})
        for (int i = 0; i < 31; ++i)
            addItem(*cloud(id).store(), id.key() + "-" + std::to_string(i), "report " + std::to_string(n++) + ".txt");
    int shown = 0;
    auto watch = palette->results.observe([&](const auto&) { ++shown; });
    palette->setQuery("report 9");
    palette->setQuery("report");
    EXPECT_EQ(palette->results->size(), 0u) << "the answer arrives on the main queue, never inside the keystroke";
    queue.drain();
    EXPECT_EQ(shown, 1) << "the answer to the older query was dropped";
    ASSERT_EQ(palette->results->size(), 30u);
    // Searching backwards from position 0 can only match at the start, which makes rfind a prefix
    // test.
    for (auto& item : palette->results.get()) EXPECT_EQ(item.driveId.rfind("google-", 0), 0u) << item.driveId;
    // A blank query lists nothing and the rows fall back to the empty-query list.
    type("   ");
    EXPECT_TRUE(palette->results->empty());
    EXPECT_TRUE(rowById("finder"));
    EXPECT_FALSE(rowById("quit"));
}

// Eight items compete for five places. The largest time comes first (900), the two at 500 keep
// google before dropbox, and of the sftp items at 100 to 103 only the two latest fit. The item
// without a time ranks behind all of them and is cut off.
TEST_F(PaletteRowsTest, RecentFilesKeepCloudOrderOnTiesAndNeverOpenedLast) {
    threeClouds();
    addItem(*cloud(CloudID::google).store(), "g-never", "never.txt");
    addItem(*cloud(CloudID::google).store(), "g-tie", "tie-g.txt", false, 1, 500);
    addItem(*cloud(CloudID::dropbox).store(), "id:d-tie", "tie-d.txt", false, 1, 500);
    addItem(*cloud(CloudID::dropbox).store(), "id:d-new", "new.txt", false, 1, 900);
    for (int i = 0; i < 4; ++i) addItem(*cloud(kSftp).store(), "sftp:" + std::to_string(i), "s.txt", false, 1, 100 + i);
    palette->open();
    std::vector<std::string> order;
    for (auto& i : palette->recent.get()) order.push_back(i.driveId);
    EXPECT_EQ(order, (std::vector<std::string>{"id:d-new", "g-tie", "id:d-tie", "sftp:3", "sftp:2"}));
}

TEST_F(PaletteRowsTest, StatusRows) {
    threeClouds();
    auto& g = cloud(CloudID::google);
    auto& d = cloud(CloudID::dropbox);
    g.signedOut.set(true);
    d.signedOut.set(true);
    // Equal figures already count as full: 10 of 10 is enough for the storage row.
    g.about.set(DriveAbout{std::nullopt, 10, 10});
    model->waitingReads.set({"a.mov", "b.mov", "c.mov"});
    mounted = false;
    auto rows = palette->statusRows();
    // Rows are grouped by kind first and by cloud within a kind, so both reconnect rows come
    // before google's storage row.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"reconnect:google", "reconnect:dropbox", "storage:google",
                                                   "driveoff", "waiting"}));
    EXPECT_EQ(rows[0].subtitle, "google signed you out. files stay put, nothing syncs.");
    EXPECT_EQ(rows[2].primary, "get more storage");
    EXPECT_EQ(rows[3].subtitle, "your files aren't in your file manager until it's on.");
    EXPECT_EQ(rows[4].subtitle, "a.mov and 2 more");
    model->offline.set(true);
    EXPECT_EQ(ids(palette->statusRows()).back(), "offline") << "offline wins over waiting reads";
    // The count stays at five because the offline row takes the place of the waiting row instead
    // of joining it.
    EXPECT_EQ(palette->statusRows().size(), 5u);

    // An sftp server that is full opens its folder, not a web page.
    cloud(kSftp).about.set(DriveAbout{std::nullopt, 5, 6});
    auto full = rowById("storage:" + kSftp.key());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->primary, "open folder");
    palette->open();
    palette->perform(full->run);
    EXPECT_TRUE(host.has("openDrive " + kSftp.key()));
    EXPECT_TRUE(host.has("hidePalette"));

    // No cloud at all: the connect row and no driveoff row, whatever the mount.
    for (auto& c : model->clouds.get()) c->connected.set(false);
    // Google's and the server's figures are still full and two clouds are still signed out, but a
    // cloud that isn't connected adds no row. Offline remains because it belongs to the model, not
    // to a cloud.
    EXPECT_EQ(ids(palette->statusRows()), (std::vector<std::string>{"connect", "offline"}));
}

// Walks down the order of precedence: signed out beats offline, and an unmounted drive beats
// running uploads. The flag in the result is true for uploading and synced, and false for signed
// out and not mounted.
TEST_F(PaletteRowsTest, FooterStatus) {
    threeClouds();
    auto& g = cloud(CloudID::google);
    auto& d = cloud(CloudID::dropbox);
    using app::palette::footerStatus;
    g.signedOut.set(true);
    model->offline.set(true);
    EXPECT_EQ(footerStatus(*model, true), (app::palette::FooterStatus{"signed out · " + g.name.get(), false}));
    d.signedOut.set(true);
    // With two clouds signed out the line names neither of them.
    EXPECT_EQ(footerStatus(*model, true).line, "signed out");
    g.signedOut.set(false);
    d.signedOut.set(false);
    model->offline.set(false);
    g.inFlight.set({upload("a", UploadState::uploading), upload("b", UploadState::failed)});
    model->unsavedEditNames.set({"notes.txt"});
    // The 3 is two uploads in flight, the failed one included, plus one unsaved edit. Once
    // mounted, the line counts just the upload that is really uploading, hence 1.
    EXPECT_EQ(footerStatus(*model, false), (app::palette::FooterStatus{"drive not mounted · 3 waiting", false}));
    EXPECT_EQ(footerStatus(*model, true), (app::palette::FooterStatus{"uploading 1", true}));
    g.inFlight.set({});
    model->unsavedEditNames.set({});
    model->changesWaiting.set({{"dropbox", 1}});
    EXPECT_EQ(footerStatus(*model, true).line, "1 change waiting for " + d.name.get());
    model->changesWaiting.set({});
    for (auto& c : model->clouds.get()) c->connected.set(false);
    // With no cloud connected there is nothing to wait for, so even an unmounted drive reads as
    // synced.
    EXPECT_EQ(footerStatus(*model, false), (app::palette::FooterStatus{"synced", true}));
}

TEST_F(PaletteRowsTest, UploadRows) {
    threeClouds();
    auto& g = cloud(CloudID::google);
    auto local = dir.path() / "local.bin";
    // The temporary stream closes at the end of the statement, so the file exists on disk before
    // any row looks for it.
    std::ofstream(local) << "x";
    std::vector<Upload> uploads;
    for (int i = 0; i < 7; ++i) {
        auto u = upload("u" + std::to_string(i), UploadState::uploading, 100, 29);
        u.localPath = local.string();
        uploads.push_back(u);
    }
    uploads[0].cancelRequested = true;
    uploads[6].offset = 150;
    g.inFlight.set(uploads);
    model->cancelling.set({"u2"});
    // Seven uploads less two being cancelled: u0 is marked in its own record, u2 only in the
    // model's set. Either mark is enough to leave an upload out.
    EXPECT_EQ(palette->uploadPairs(g).size(), 5u);
    std::vector<std::string> listed;
    for (auto& u : palette->uploadPairs(g)) listed.push_back(u.id);
    EXPECT_EQ(listed, (std::vector<std::string>{"u1", "u3", "u4", "u5", "u6"}));

    auto row = palette->uploadRow(uploads[1]);
    // 29 of 100 bytes reads as 28% because the percentage is cut, not rounded: in doubles 0.29 *
    // 100 comes to slightly less than 29.
    EXPECT_EQ(row.subtitle, "28% of 100 bytes");
    EXPECT_EQ(row.primary, "show progress");
    EXPECT_TRUE(row.cancel);
    // An offset of 150 in a file of 100 bytes is held at the full size, in the text as well as in
    // the ring.
    EXPECT_EQ(palette->uploadRow(uploads[6]).subtitle, "100% of 100 bytes");
    EXPECT_EQ(std::get<AccessoryRing>(palette->uploadRow(uploads[6]).accessory).fraction, 1.0);
    EXPECT_FALSE(palette->uploadRow(uploads[0]).cancel) << "already being cancelled";
    std::filesystem::remove(local);
    EXPECT_FALSE(palette->uploadRow(uploads[1]).cancel) << "its local file has gone";

    // Drive off: every row says "turn on drive"; failed ones keep their triangle.
    mounted = false;
    auto failed = upload("f", UploadState::failed);
    EXPECT_EQ(palette->uploadRow(failed).icon, "exclamationmark.triangle.fill");
    EXPECT_EQ(palette->uploadRow(uploads[1]).icon, "pause.fill");
    EXPECT_TRUE(palette->uploadRow(uploads[1]).strong);
    EXPECT_EQ(palette->uploadRow(uploads[1]).primary, "turn on drive");
    EXPECT_EQ(palette->uploadRow(uploads[0]).subtitle, "cancelled · dropped when the drive is on again");
    auto zero = upload("z", UploadState::queued, 0, 0);
    // An empty file must not divide 0 by 0; its ring stands at 0.
    EXPECT_EQ(std::get<AccessoryRing>(palette->uploadRow(zero).accessory).fraction, 0.0);
}

TEST_F(PaletteRowsTest, FailedUploadRetriesInTheStoreWithoutClosing) {
    threeClouds();
    auto& g = cloud(CloudID::google);
    auto u = upload("up1", UploadState::queued);
    // The upload is taken through queued and uploading to failed in the store itself, since the
    // retry below acts on the store's record and not on the copy in the row.
    g.store()->enqueue(u);
    g.store()->transition("up1", UploadState::uploading, {});
    g.store()->transition("up1", UploadState::failed, {});
    auto failed = *g.store()->upload("up1");
    g.inFlight.set({failed});
    auto withRetry = failed;
    // Only this copy gets a retry time. A failed upload with one will be tried again by itself, so
    // its row offers progress instead of a retry.
    withRetry.retryAt = WallTime(std::chrono::seconds(1'800'000'000));
    EXPECT_EQ(palette->uploadRow(withRetry).primary, "show progress");
    EXPECT_EQ(palette->uploadRow(withRetry).subtitle, "retrying soon");

    palette->open();
    auto row = palette->uploadRow(failed);
    EXPECT_EQ(row.primary, "retry");
    palette->perform(row.run);
    EXPECT_EQ(g.store()->upload("up1")->state, UploadState::queued);
    EXPECT_TRUE(host.has("postSignal"));
    EXPECT_TRUE(palette->visible.get()) << "a retry leaves the palette open";

    palette->perform(palette->uploadRow(withRetry).run);
    EXPECT_FALSE(palette->visible.get());
    EXPECT_TRUE(host.has("hidePalette restore"));
    EXPECT_TRUE(host.has("showPill"));
}

TEST_F(PaletteRowsTest, ItemRowsAndKinds) {
    threeClouds();
    auto& g = cloud(CloudID::google);
    addItem(*g.store(), "p1", "Projects", true);
    Item inFolder("f1", "p1", "cut.MOV", std::nullopt, false, 2'500'000, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, false, false, std::nullopt, std::nullopt);
    auto row = palette->itemRow(inFolder, "files");
    EXPECT_EQ(row.icon, "film.fill");
    EXPECT_EQ(row.subtitle, "Projects · " + g.name.get());
    // Sizes are decimal: 2,500,000 bytes make 2.5 MB.
    EXPECT_EQ(std::get<AccessoryText>(row.accessory).text, "2.5 MB");
    EXPECT_EQ(row.primary, "open");
    struct Case {
        const char* name;
        bool folder;
        const char* icon;
    };
    // A folder keeps its icon whatever its name ends in, case is ignored, and a missing, empty or
    // unknown extension falls back to the plain document.
    for (const Case& k : {Case{"x.mov", true, "folder.fill"}, Case{"README", false, "doc.fill"},
                          Case{"a.pdf", false, "doc.richtext.fill"}, Case{"b.tar.gz", false, "archivebox.fill"},
                          Case{"c.unknownext", false, "doc.fill"}, Case{"song.flac", false, "waveform"},
                          Case{"pic.JPEG", false, "photo.fill"}, Case{"trailing.", false, "doc.fill"}}) {
        Item i("k", std::nullopt, k.name, std::nullopt, k.folder, 0, std::nullopt, std::nullopt, std::nullopt,
               std::nullopt, false, false, std::nullopt, std::nullopt);
        EXPECT_EQ(app::palette::kindIcon(i), k.icon) << k.name;
    }
    // One connected cloud: only the parent's name.
    cloud(CloudID::dropbox).connected.set(false);
    cloud(kSftp).connected.set(false);
    EXPECT_EQ(palette->itemRow(inFolder, "files").subtitle, "Projects");
    inFolder.parentId = "missing";
    // With one cloud connected and a parent the store doesn't know, nothing is left to say, so
    // there is no subtitle at all rather than an empty one.
    EXPECT_EQ(palette->itemRow(inFolder, "files").subtitle, std::nullopt);
}

TEST_F(PaletteRowsTest, TypedQueryFindsCommandsByTitle) {
    threeClouds();
    EXPECT_FALSE(rowById("quit"));
    EXPECT_FALSE(rowById("settings"));
    // Spaces around the query and its case don't count. Quit shows up only when typed for, as the
    // check above on the empty query confirms.
    type("  QUIT ");
    auto rows = palette->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "quit");
    EXPECT_EQ(std::get<AccessoryKeys>(rows[0].accessory).keys, "Ctrl+Q");
    type("sett");
    EXPECT_TRUE(rowById("settings"));
    // Hits that match no title are all listed under "files".
    addItem(*cloud(CloudID::google).store(), "z1", "zzz.txt");
    type("zz");
    EXPECT_EQ(rowIds(), (std::vector<std::string>{"item:z1"}));
    type("nothing like it");
    EXPECT_TRUE(palette->sections().empty());
}

TEST_F(PaletteRowsTest, EmptyQuerySectionsInOrder) {
    threeClouds();
    mounted = false;
    cloud(CloudID::google).inFlight.set({upload("u", UploadState::uploading)});
    // 10 of 1000 is far from full, so this gives the storage section without a storage warning;
    // "needs attention" comes from the unmounted drive.
    cloud(CloudID::google).about.set(DriveAbout{std::nullopt, 1000, 10});
    addItem(*cloud(CloudID::google).store(), "r1", "r.txt", false, 1, 100);
    host.folders = {RecentFolder{"fold1", "Work", {}}};
    host.addFromKeys = {"google"};
    palette->open();
    std::vector<std::string> names;
    for (auto& s : palette->sections()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"needs attention", "uploading", "recent", "add", "storage", "actions",
                                               "folders"}));
    EXPECT_TRUE(rowById("addfrom:google"));
    EXPECT_EQ(rowById("addfrom:google")->title, "add files from google drive\u2026");
    EXPECT_EQ(rowById("add")->title, "add files from this computer\u2026");
}

TEST_F(PaletteRowsTest, SelectionFollowsTheRowNotItsPosition) {
    threeClouds();
    palette->open();
    auto rows = palette->rows();
    // The search below has no bound and relies on the empty query listing the finder row.
    size_t finder = 0;
    while (rows[finder].id != "finder") ++finder;
    palette->select(finder);
    // An upload starts: a row appears above the selection.
    cloud(CloudID::google).inFlight.set({upload("late", UploadState::uploading)});
    EXPECT_EQ(palette->selectedRow()->id, "finder");
    // The one new upload row pushes finder down by one place; an index kept as it was would make
    // Return run the wrong row.
    EXPECT_EQ(palette->selection(), finder + 1);
    EXPECT_TRUE(palette->handleKey(key(PaletteKey::Code::returnKey)));
    EXPECT_TRUE(host.has("openDrive"));
}

}  // namespace

namespace {

TEST_F(PaletteRowsTest, SearchFillsInCloudOrderAndSkipsAFailingStore) {
    threeClouds();
    for (int i = 0; i < 10; ++i) addItem(*cloud(CloudID::google).store(), "g" + std::to_string(i), "plan " + std::to_string(i));
    for (int i = 0; i < 25; ++i) addItem(*cloud(kSftp).store(), "s" + std::to_string(i), "plan " + std::to_string(10 + i));
    addItem(*cloud(CloudID::dropbox).store(), "id:d", "plan d");
    // The dropbox store cannot answer: its items are gone from under it.
    cloud(CloudID::dropbox).store()->pool().write([](db::WriteTx& tx) { tx.db.exec("DROP TABLE items"); });
    const std::vector<std::shared_ptr<MetadataStore>> stores{cloud(CloudID::google).store(),
                                                             cloud(CloudID::dropbox).store(), cloud(kSftp).store()};
    // Google's ten come first and the server's s0 to s19 fill the other twenty places, leaving s20
    // to s24 out. The dropbox store in between adds nothing and doesn't stop the search.
    const auto found = Palette::searchStores(stores, "PLAN");
    ASSERT_EQ(found.size(), 30u);
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].driveId, i < 10 ? "g" + std::to_string(i) : "s" + std::to_string(i - 10)) << i;
    EXPECT_TRUE(Palette::searchStores({}, "plan").empty());
    EXPECT_EQ(Palette::searchStores({cloud(CloudID::dropbox).store()}, "plan").size(), 0u);
}

}  // namespace
