// What needs the user beyond a sign-out shows where the user looks: a server whose
// key changed, a store the drive refused as damaged and a damaged settings file are
// named in the tray's tooltip, the palette's "needs attention" rows and footer, the
// cloud's settings row and one desktop notification, each with what to do.
#include "PaletteFixture.h"

#include "CloudAccess/DriveError.h"
#include "SFTP/SSHConnection.h"
#include "Store/StoreStatus.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"
#include "Tarveldrive/Model/Settings/CloudRows.h"

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
using namespace std::chrono_literals;

namespace {

const CloudID kServer(CloudProvider::sftp, "0000ffff");
const std::string kOldKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBEk";
const std::string kNewKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICIz";

class TroubleRowsTest : public PaletteTest {
protected:
    void run(Task<void> task) {
        bool done = false;
        start(std::move(task), [&](std::exception_ptr) { done = true; });
        clock.settle();
        ASSERT_TRUE(done);
    }
    std::vector<PaletteRow> attention() const { return palette->statusRows(); }
    // The settings row's status line, as the settings window builds it.
    std::string settingsLine(const Cloud& cloud) const {
        std::optional<Trouble> t = model->trouble(cloud);
        CloudFacts facts{cloud.id(), cloud.name.get(), cloud.email.get(), cloud.connected.get(), cloud.signedOut.get(),
                         t ? std::optional<std::string>(t->text) : std::nullopt};
        CloudsState state{{facts}, std::nullopt, CloudID::google};
        return statusText(facts, state);
    }
};

TEST_F(TroubleRowsTest, AChangedServerKeyIsNamedWithBothFingerprintsUntilTheServerTakesTheLoginAgain) {
    settings->add(kServer, "home server");
    connect(kServer);
    bool refusing = true;
    account(kServer).aboutAnswer = [&]() -> DriveAbout {
        if (refusing) throw DriveError(DriveError::Kind::signedOut);
        return DriveAbout{"me@nas", std::nullopt, 5};
    };
    account(kServer).refused = SFTPError(SFTPError::Kind::hostKeyChanged, kNewKey);
    account(kServer).login = SFTPLogin("nas", 22, "me", "pw", std::nullopt, std::nullopt, "~", kOldKey);
    build();
    makePalette();
    run(model->refreshQuotas(true));
    Cloud& server = *entry(kServer);
    ASSERT_TRUE(server.keyChange.get());

    EXPECT_EQ(model->badge(), BadgeState::error);
    EXPECT_EQ(model->badgeDetail(), "home server's key changed");
    EXPECT_EQ(palette::footerStatus(*model, true).line, "home server's key changed");

    auto rows = attention();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "reconnect:" + kServer.key());
    EXPECT_EQ(rows[0].title, "home server's key changed");
    EXPECT_EQ(rows[0].run, RowAction(row::Reconnect{kServer.key()}));
    const std::string text = rows[0].subtitle.value_or("");
    for (const std::string& part : {"ssh-ed25519 " + SSHConnect::fingerprint(kNewKey),
                                    "ssh-ed25519 " + SSHConnect::fingerprint(kOldKey),
                                    std::string("ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub"),
                                    std::string("reconnect to trust the new key")})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_LT(text.find(SSHConnect::fingerprint(kNewKey)), text.find(SSHConnect::fingerprint(kOldKey)));
    EXPECT_EQ(text.find("refused tarvel drive"), std::string::npos);
    EXPECT_EQ(settingsLine(server), text);

    // Told once, however often the refusal is seen again.
    run(model->refreshQuotas(true));
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].first, "home server's key changed");
    EXPECT_EQ(notifications[0].second, text);

    // The new key trusted (or the old one back): the server answers and it all clears.
    refusing = false;
    account(kServer).refused.reset();
    run(model->refreshQuotas(true));
    EXPECT_FALSE(server.keyChange.get());
    EXPECT_NE(model->badge(), BadgeState::error);
    EXPECT_TRUE(attention().empty());
    EXPECT_EQ(settingsLine(server), "me@nas");
}

TEST_F(TroubleRowsTest, ARefusalForAnotherReasonStaysASignOut) {
    settings->add(kServer, "home server");
    connect(kServer);
    account(kServer).aboutAnswer = []() -> DriveAbout { throw DriveError(DriveError::Kind::signedOut); };
    account(kServer).refused = SFTPError(SFTPError::Kind::authFailed);
    build();
    makePalette();
    run(model->refreshQuotas(true));
    EXPECT_FALSE(entry(kServer)->keyChange.get());
    EXPECT_EQ(model->badgeDetail(), "");
    auto rows = attention();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "reconnect home server");
    EXPECT_TRUE(notifications.empty());
}

TEST_F(TroubleRowsTest, AStoreTheDriveRefusedShowsWhereTheCloudWouldWithTheRecoveredFolder) {
    connect(CloudID::google);
    ASSERT_TRUE(StoreStatus::write(paths.storeStatusURL(CloudID::google),
                                   {"damaged", "database disk image is malformed"}));
    build();
    makePalette();
    // The cloud's row no longer opens: it is not connected, yet it shows.
    entry(CloudID::google)->connected.set(false);
    run(model->refreshDamage());

    EXPECT_EQ(model->badge(), BadgeState::error);
    EXPECT_EQ(model->badgeDetail(), "google drive's file list is damaged");
    auto rows = attention();
    std::optional<PaletteRow> row;
    for (auto& r : rows)
        if (r.id == "damage:" + CloudID::google.key()) row = r;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "google drive's file list is damaged");
    const std::string text = row->subtitle.value_or("");
    for (const std::string& part : {std::string("database disk image is malformed"), paths.dbURL(CloudID::google).string(),
                                    paths.recoveredDir(CloudID::google).string(),
                                    std::string("sign in to google drive again")})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(settingsLine(*entry(CloudID::google)), text);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].second, text);

    // The store sound again (the drive removed the file): nothing left to tell.
    StoreStatus::clear(paths.storeStatusURL(CloudID::google));
    run(model->refreshDamage());
    EXPECT_FALSE(entry(CloudID::google)->storeDamage.get());
    EXPECT_EQ(model->badgeDetail(), "");
    EXPECT_EQ(notifications.size(), 1u);
}

// A store damaged while nothing ran: the program checks it before opening it, as the
// drive does, so it is named before the drive has said a word, and it is never opened
// or changed here. Cut short, its open would fail anyway; with a page of rows
// overwritten it would open, and only the check finds the damage.
TEST_F(TroubleRowsTest, AStoreDamagedBeforeTheStartIsLeftClosedAndNamedBeforeTheDriveSaysSo) {
    namespace fs = std::filesystem;
    const struct Damage {
        const char* name;
        std::function<void(const fs::path&)> apply;
        const char* brief;
    } damages[] = {
        {"cut short", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); },
         "google drive's file list can't be read"},
        {"a page of rows overwritten",
         [](const fs::path& db) {
             // The uploads fill the last pages; the open reads none of them.
             std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::streamoff(fs::file_size(db) - 4096));
             f << std::string(4096, '\xab');
         },
         "google drive's file list is damaged"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        pill.reset();
        palette.reset();
        model.reset();
        notifications.clear();
        const fs::path db = paths.dbURL(CloudID::google);
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(db.string() + end);
        {
            auto store = connect(CloudID::google);
            for (int i = 0; i < 64; ++i)
                store->enqueue(upload("u" + std::to_string(i) + std::string(200, 'x'), UploadState::failed));
        }
        damage.apply(db);
        auto bytes = [&] {
            std::ifstream in(db, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string before = bytes();
        build();
        makePalette();
        Cloud& cloud = *entry(CloudID::google);
        EXPECT_FALSE(cloud.store()) << "the damaged store was opened";
        EXPECT_FALSE(account(CloudID::google).store) << "the cloud's account was handed the damaged store";
        EXPECT_TRUE(cloud.storeDamage.get()) << "the refusal waited for the first look at the status files";
        // No status file of the drive's yet: the program's own check is what tells.
        run(model->refreshDamage());
        ASSERT_TRUE(cloud.storeDamage.get());
        EXPECT_EQ(model->badge(), BadgeState::error);
        EXPECT_EQ(model->badgeDetail(), damage.brief);
        std::optional<PaletteRow> row;
        for (auto& r : attention())
            if (r.id == "damage:" + CloudID::google.key()) row = r;
        ASSERT_TRUE(row);
        const std::string text = row->subtitle.value_or("");
        for (const std::string& part : {cloud.storeDamage.get()->reason, db.string(),
                                        std::string("sign in to google drive again")})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        EXPECT_EQ(settingsLine(cloud), text);
        EXPECT_EQ(notifications.size(), 1u);

        // The check reads the file as it is (a reader of a write-ahead-log file may
        // leave an empty log beside it); nothing is written into it.
        EXPECT_EQ(bytes(), before) << "the damaged store was written to";
        if (const std::string log = db.string() + "-wal"; fs::exists(log))
            EXPECT_EQ(fs::file_size(log), 0u) << "the damaged store was written to";
        EXPECT_FALSE(fs::exists(paths.storeStatusURL(CloudID::google))) << "the drive's file, not ours";
    }
}

TEST_F(TroubleRowsTest, ADamagedSettingsFileIsNamedWithTheCopyKeptAside) {
    std::filesystem::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "tarveldrive.json") << "{\"clouds\": [";
    build();
    makePalette();
    run(model->refreshDamage());
    ASSERT_TRUE(model->settingsDamage.get());
    EXPECT_EQ(model->badge(), BadgeState::error);
    EXPECT_EQ(model->badgeDetail(), "settings file damaged");
    std::optional<PaletteRow> row;
    for (auto& r : attention())
        if (r.id == "settingsdamage") row = r;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "the settings file is damaged");
    ASSERT_TRUE(model->settingsDamage.get()->keptAs);
    EXPECT_NE(row->subtitle->find(model->settingsDamage.get()->keptAs->string()), std::string::npos) << *row->subtitle;
    EXPECT_NE(row->subtitle->find((dir.path() / "config" / "tarveldrive.json").string() + " ("), std::string::npos)
        << "the file to remove is named: " << *row->subtitle;
    EXPECT_EQ(notifications.size(), 1u);
}

}  // namespace
