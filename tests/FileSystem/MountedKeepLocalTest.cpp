// The MCP server's keep_local and unkeep_local on a real mount of the drive: its
// mount check accepts only a "fuse.tarveldrive" mount, a kept folder becomes a link
// into this computer's keep folder that the drive stores and reads back, and giving
// it back puts the files on the drive again.
//
// Links into the keep folder are judged against the account's real home (as the
// drive does in use), so this test works in that home's keep folder and removes
// exactly what it made there.
#include "FileReads.h"
#include "DriveFixture.h"
#include "KernelMount.h"

#include "CloudRecords/LinkPath.h"
#include "tarveldrive_mcp/MCPServer.h"

#include <fstream>
#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

// What exists at a path's folders, so teardown removes only what the test made.
struct MadeHere {
    explicit MadeHere(fs::path root) : root_(std::move(root)) {
        for (auto p = root_; !p.empty() && p != p.root_path(); p = p.parent_path()) {
            if (fs::exists(p)) break;
            missing_.push_back(p);
        }
        std::error_code ec;
        if (fs::is_directory(root_, ec))
            for (const auto& e : fs::directory_iterator(root_)) before_.insert(e.path().filename());
    }
    ~MadeHere() {
        std::error_code ec;
        if (fs::is_directory(root_, ec))
            for (const auto& e : fs::directory_iterator(root_, ec))
                if (!before_.count(e.path().filename())) fs::remove_all(e.path(), ec);
        for (const auto& p : missing_) fs::remove(p, ec);  // only when left empty
    }
    fs::path root_;
    std::vector<fs::path> missing_;  // deepest first
    std::set<fs::path> before_;
};

class MountedKeepLocalTest : public DriveFixture {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        DriveFixture::SetUp();
        open();
        // The drive in use: links into the keep folder are those of the real home.
        volume = std::make_unique<TarvelVolume>(*clouds,
                                                TarvelVolume::LinkPlaces{dir.path() / "mnt", LinkPath::realHome()});
        keepFolder = LinkPath::localRoot(LinkPath::realHome());
        made = std::make_unique<MadeHere>(keepFolder);
        mount = std::make_unique<KernelMount>(*volume, dir.path() / "mnt");
        server.root = mount->path();
        server.requireVolume = true;
        server.localRoot = keepFolder;
        server.trash = [this](const fs::path& p) {
            trashed.push_back(p);
            fs::remove_all(p);
        };
        drive = mount->path() / "Google Drive";
    }
    void TearDown() override {
        if (mount) {
            mount->stop();
            EXPECT_FALSE(mount->watchdogFired());
        }
        mount.reset();
        made.reset();
        DriveFixture::TearDown();
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path keepFolder, drive;
    std::unique_ptr<MadeHere> made;
    std::unique_ptr<KernelMount> mount;
    mcp::MCPServer server;
    std::vector<fs::path> trashed;
};

std::string toolError(const std::function<void()>& body) {
    try {
        body();
    } catch (const mcp::ToolError& e) {
        return e.message();
    }
    return "";
}

TEST_F(MountedKeepLocalTest, TheMountCheckAcceptsOnlyTheMountedDrive) {
    EXPECT_TRUE(server.rootIsMountedDrive());
    mcp::MCPServer elsewhere = server;
    elsewhere.root = dir.path() / "plain";
    fs::create_directories(elsewhere.root / "Google Drive");
    EXPECT_FALSE(elsewhere.rootIsMountedDrive());
    const auto refused = toolError([&] { elsewhere.keep("Google Drive/build", nullptr); });
    EXPECT_EQ(refused.rfind("Tarvel Drive isn't mounted", 0), 0u) << refused;
    EXPECT_FALSE(fs::exists(elsewhere.root / "Google Drive/build"));
}

TEST_F(MountedKeepLocalTest, AKeptFolderIsALinkIntoTheKeepFolderAndComesBack) {
    write(drive / "proj/node_modules/pkg/index.js", "module.exports = 1;");
    std::optional<std::uint64_t> asked;
    const auto message = server.keep("Google Drive/proj/node_modules", [&](std::uint64_t n) {
        asked = n;
        return true;
    });
    EXPECT_EQ(asked, 2u);  // pkg, pkg/index.js
    EXPECT_EQ(message, "Google Drive/proj/node_modules is kept on this computer: 2 items, never uploaded again. "
                       "Other computers see it empty and fill their own. The cloud's old copy is in its Tarvel "
                       "Drive trash for 30 days.");
    const fs::path entry = drive / "proj/node_modules";
    ASSERT_TRUE(fs::is_symlink(entry));
    const fs::path copy = fs::read_symlink(entry);
    EXPECT_EQ(copy.parent_path().parent_path(), keepFolder);
    EXPECT_EQ(contentsOf(entry / "pkg/index.js"), "module.exports = 1;");  // followed through the drive
    EXPECT_EQ(contentsOf(copy / "pkg/index.js"), "module.exports = 1;");
    EXPECT_FALSE(fs::exists(drive / "proj/node_modules (old copy)"));
    EXPECT_FALSE(fs::exists(drive / "proj/node_modules (moving to this computer)"));
    EXPECT_EQ(server.keep("Google Drive/proj/node_modules", nullptr),
              "Google Drive/proj/node_modules is already kept on this computer.");

    const auto back = server.unkeep("Google Drive/proj/node_modules");
    EXPECT_EQ(back.rfind("Google Drive/proj/node_modules is back in the cloud", 0), 0u) << back;
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(contentsOf(entry / "pkg/index.js"), "module.exports = 1;");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(MountedKeepLocalTest, ANewFolderIsMadeKeptAndTheDriveRefusesToKeepACloudsOwnFolder) {
    write(drive / "app/main.c", "int main;");
    EXPECT_EQ(server.keep("Google Drive/app/build", nullptr),
              "Made Google Drive/app/build, kept on this computer: never uploaded. Other computers see it empty "
              "and fill their own.");
    ASSERT_TRUE(fs::is_symlink(drive / "app/build"));
    write(drive / "app/build/out.o", "obj");
    EXPECT_EQ(contentsOf(fs::read_symlink(drive / "app/build") / "out.o"), "obj");
    EXPECT_EQ(toolError([&] { server.keep("Google Drive", nullptr); }),
              "Google Drive is a cloud's own folder; keep a folder inside it");
}

}  // namespace
}  // namespace tarvel::testing
